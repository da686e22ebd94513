/*
 * Turns a one-byte transport code into a transport by a fixed table: code 6 gives quic, whose enum
 * value is 4.
 */
#include "tunnel_config/XNetwork.h"

namespace norv {

XNetwork XNetwork::from(std::uint8_t transportCode) {
    switch (transportCode) {
        case 2: return kcp;
        case 3: return ws;
        case 4: return http;
        case 6: return quic;
        case 8: return grpc;
        default: return tcp;
    }
}

}  // namespace norv
