/*
 * Unpacks a compact VMess credential into the engine's model and a "host:port" text. Each check
 * returns its own error, and the bytes are indexed only once their count is known to be 7: four
 * for the address, two for the port, one for the transport code.
 */
#include "tunnel/VPNCredentials.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/Base64.h"

namespace norv::VPNCredentials {
namespace {

constexpr std::size_t xrayPayloadLength = 7;

// A non-empty text under the key, or none (absent, not a text, or empty).
std::optional<std::string_view> nonEmptyText(const nlohmann::json& credentials, std::string_view key) {
    if (!credentials.is_object()) return std::nullopt;
    auto entry = credentials.find(key);
    if (entry == credentials.end() || !entry->is_string()) return std::nullopt;
    const auto& text = entry->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

Expected<XrayConfiguration, Error> xrayConfiguration(const nlohmann::json& credentials) {
    std::optional<std::string_view> uid = nonEmptyText(credentials, "uid");
    if (!uid) return unexpected(Error::missingUid());
    std::optional<std::string_view> payload = nonEmptyText(credentials, "payload");
    if (!payload) return unexpected(Error::missingPayload());

    // A non-empty text that decodes gives at least one byte, so 0 stands for "does not decode".
    std::optional<Bytes> bytes = Base64::decode(*payload);
    if (!bytes) return unexpected(Error::badXrayPayload(0));
    if (bytes->size() != xrayPayloadLength) {
        return unexpected(Error::badXrayPayload(static_cast<std::int64_t>(bytes->size())));
    }

    const Bytes& b = *bytes;
    std::string address = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                          std::to_string(b[3]);
    // High byte first: bytes 1 and 187 give 1 * 256 + 187 = 443, and the largest result is 65535.
    const unsigned port = b[4] * 256u + b[5];
    // Must come before `address` is moved into the VMess settings below.
    std::string endpoint = address + ":" + std::to_string(port);

    VMess vmess;
    vmess.address = std::move(address);
    vmess.port = port;
    VMess::User user;
    user.id = std::string(*uid);
    vmess.users = {std::move(user)};
    return XrayConfiguration{XConfigurationModel(std::move(vmess), XNetwork::from(b[6])), std::move(endpoint)};
}

}  // namespace norv::VPNCredentials
