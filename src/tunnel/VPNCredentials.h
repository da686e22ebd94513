// Conversion of the page's credentials into what a tunnel engine is given. The legacy engine's
// VMess credential is compact: a user id and seven payload bytes packing the server's IPv4
// address, its port and a transport code.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Expected.h"
#include "tunnel/VPNCredentialsError.h"
#include "tunnel_config/XConfigurationModel.h"

namespace norv::VPNCredentials {

struct XrayConfiguration {
    XConfigurationModel model;
    std::string endpoint;  // the server's address, ":" and its port, as the tunnel's server address
};

// Takes the credential dictionary as the page sent it: "uid" (the user id, passed on unchanged)
// and "payload" (base64 of the seven bytes) are read, every other key is ignored. Checks "uid"
// before "payload". Any malformed input gives its error and nothing else; there is no state.
Expected<XrayConfiguration, Error> xrayConfiguration(const nlohmann::json& credentials);

}  // namespace norv::VPNCredentials
