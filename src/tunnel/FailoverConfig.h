// The page's settings for the tunnel's failover to another node, checked before they are handed
// on to the tunnel. A record that fails a check is dropped whole.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/DeploymentSettings.h"
#include "foundation/Url.h"

namespace norv {

struct FailoverConfig {
    // The web API may live only on these domains or below them, tested on whole labels.
    static constexpr std::array<std::string_view, 2> allowedDomains = {DeploymentSettings::webDomain,
                                                                       DeploymentSettings::stagingDomain};

    Url apiBase;  // always ends with "/"
    std::string installId;
    std::optional<std::string> token;
    std::string cityId;
    std::string proto;  // upper case
    std::string connectId;
    std::optional<std::string> appVersion;

    // The page's record (an object), or none when there is no record or it fails a check.
    static std::optional<FailoverConfig> fromDictionary(const nlohmann::json* record);
    static bool isAllowedHost(std::string_view host);

    // The record as the tunnel reads it from the provider configuration.
    std::map<std::string, std::string> dictionary() const;

    friend bool operator==(const FailoverConfig&, const FailoverConfig&) = default;
};

}  // namespace norv
