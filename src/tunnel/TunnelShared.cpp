#include "tunnel/TunnelShared.h"

namespace norv::TunnelShared {

namespace {
// Sent as is: no final line break, the tunnel compares the whole message.
constexpr std::string_view statusRequestText = R"({"request":"status"})";
}  // namespace

const Bytes& statusRequestMessage() {
    static const Bytes message(asBytes(statusRequestText).begin(), asBytes(statusRequestText).end());
    return message;
}

}  // namespace norv::TunnelShared
