#include "tunnel_config/XEncryption.h"

namespace norv {

// Function-local statics: the language guarantees one construction even when several threads
// arrive first at the same time.
const std::vector<XEncryption>& XEncryption::vmess() {
    static const std::vector<XEncryption> list{chacha20_poly1305, aes_128_gcm, auto_, none, zero};
    return list;
}

const std::vector<XEncryption>& XEncryption::quic() {
    static const std::vector<XEncryption> list{chacha20_poly1305, aes_128_gcm, none};
    return list;
}

}  // namespace norv
