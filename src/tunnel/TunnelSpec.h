// What a connect hands on to be saved and started: the legacy engine's configuration model with
// its endpoint, or the SDK engine's model file with its provider.
#pragma once

#include <string>
#include <variant>

#include "tunnel/SDKFiles.h"
#include "tunnel_config/XConfigurationModel.h"

namespace norv {

struct TunnelSpec {
    struct Xray {
        XConfigurationModel model;
        std::string endpoint;  // "host:port"
    };
    struct Sdk {
        SDKFiles::File file;  // its data and endpoint are used, not its path
        std::string provider;
        bool excludeLocalNetworks = true;
    };

    std::variant<Xray, Sdk> value;

    // The tunnel's server address.
    const std::string& endpoint() const {
        if (const auto* xray = std::get_if<Xray>(&value)) return xray->endpoint;
        return std::get<Sdk>(value).file.endpoint;
    }
};

}  // namespace norv
