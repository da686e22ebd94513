// The tunnel side's traffic-sniffing preferences, stored as JSON under "XRAY_SNIFFIN_DATA" in the
// shared defaults. The values are the tunnel side's to interpret.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace norv {

struct SniffingModel {
    bool enabled = true;
    std::vector<std::string> destOverride{"http", "tls"};
    bool metadataOnly = false;
    bool routeOnly = false;
    std::vector<std::string> excludedDomains;

    // Built once, on first use from any thread.
    static const SniffingModel& default_();
    // Read afresh on every use; missing or unreadable data gives the defaults, never a mixture.
    static SniffingModel current();

    nlohmann::json encode() const;
    static JsonDecoded<SniffingModel> decode(const nlohmann::json& value);

    friend bool operator==(const SniffingModel&, const SniffingModel&) = default;
};

}  // namespace norv
