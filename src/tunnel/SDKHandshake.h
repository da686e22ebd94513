// Reading the node's connection handshake that the page's credential carries; shared by the
// builders of the SDK model file and the WireGuard file, used nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Expected.h"
#include "tunnel/SDKFiles.h"

namespace norv::SDKFiles {

struct Handshake {
    std::string nodeAddress;
    nlohmann::json nodeData;                    // an object
    const nlohmann::json* request = nullptr;    // an object inside the credential, or null
};

// Checks the credential's "protocol" against `nodeType` and reads the handshake, in that order;
// the first fault ends it. The result points into `credential`, which must outlive it.
Expected<Handshake, Error> handshake(const nlohmann::json& credential, std::string_view nodeType);

// A port 1 to 65535 from a JSON integer or from a text that spells one in decimal (an optional
// sign, then ASCII digits only); none for anything else, nothing included.
std::optional<int> port(const nlohmann::json* value);

// A JSON number that is a whole number in the signed 64-bit range; none for anything else.
std::optional<std::int64_t> integer(const nlohmann::json* value);

// The member `key` of an object, or null when it is missing or `object` is no object.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

}  // namespace norv::SDKFiles
