// The tunnel side's network preferences, stored as JSON under "NETWORK_DATA" in the shared
// defaults. The values are the tunnel side's to interpret.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace norv {

struct NetworkModel {
    bool hideVPNIcon = false;
    bool ipv6Enabled = true;
    std::int64_t inboundPort = 8080;

    static NetworkModel default_() { return NetworkModel{}; }
    // Read afresh on every use; missing or unreadable data gives the defaults, never a mixture.
    static NetworkModel current();

    nlohmann::json encode() const;
    static JsonDecoded<NetworkModel> decode(const nlohmann::json& value);

    friend bool operator==(const NetworkModel&, const NetworkModel&) = default;
};

}  // namespace norv
