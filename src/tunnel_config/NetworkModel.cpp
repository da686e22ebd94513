/*
 * Converts the network preferences to and from one JSON object. current() goes through
 * readSharedPreference, which calls decode, and takes default_() as a whole when that gives none.
 * decode returns the error of the first field that fails to read.
 */
#include "tunnel_config/NetworkModel.h"

#include "tunnel_config/SharedPreference.h"
#include "tunnel_config/XConstant.h"

namespace norv {

NetworkModel NetworkModel::current() {
    return readSharedPreference<NetworkModel>(XConstant::network).value_or(default_());
}

nlohmann::json NetworkModel::encode() const {
    return nlohmann::json{{"hideVPNIcon", hideVPNIcon}, {"ipv6Enabled", ipv6Enabled}, {"inboundPort", inboundPort}};
}

JsonDecoded<NetworkModel> NetworkModel::decode(const nlohmann::json& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto hideVPNIcon = json::requireBool(value, "hideVPNIcon");
    if (!hideVPNIcon) return unexpected(std::move(hideVPNIcon).error());
    auto ipv6Enabled = json::requireBool(value, "ipv6Enabled");
    if (!ipv6Enabled) return unexpected(std::move(ipv6Enabled).error());
    auto inboundPort = json::requireInt64(value, "inboundPort");
    if (!inboundPort) return unexpected(std::move(inboundPort).error());
    // Filled by position, so the order must match the field declarations; swapping the two bools
    // would still compile.
    return NetworkModel{*hideVPNIcon, *ipv6Enabled, *inboundPort};
}

}  // namespace norv
