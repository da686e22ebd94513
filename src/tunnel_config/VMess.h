// The one VMess server of the tunnel configuration, with its users. Nothing is validated: the
// address need not be an address, the port need not fit 16 bits, and the user list may be empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "tunnel_config/XEncryption.h"

namespace norv {

struct VMess {
    struct User {
        std::string id;
        std::int64_t alterId = 0;
        XEncryption security = XEncryption::auto_;

        nlohmann::json encode() const;
        static JsonDecoded<User> decode(const nlohmann::json& value);
    };

    std::string address;
    std::int64_t port = 443;
    std::vector<User> users = defaultUsers();

    // One user with every field at its default.
    static std::vector<User> defaultUsers();

    nlohmann::json encode() const;
    static JsonDecoded<VMess> decode(const nlohmann::json& value);
};

}  // namespace norv
