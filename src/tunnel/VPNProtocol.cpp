/*
 * Turns the page's protocol text into a protocol value, or none when it is not recognised.
 */
#include "tunnel/VPNProtocol.h"

#include <string>

#include "foundation/Text.h"

namespace norv {

std::optional<VPNProtocol> VPNProtocol::fromRawValue(std::string_view text) {
    for (VPNProtocol candidate : {VPNProtocol(wireGuard), VPNProtocol(v2ray)}) {
        if (candidate.rawValue() == text) return candidate;
    }
    return std::nullopt;
}

// Letter case does not matter: "v2ray" becomes "V2RAY" before the exact comparison. A protocol
// that is missing or not text gives none.
std::optional<VPNProtocol> VPNProtocol::fromServer(const nlohmann::json& server) {
    if (!server.is_object()) return std::nullopt;
    auto entry = server.find("protocol");
    if (entry == server.end() || !entry->is_string()) return std::nullopt;
    return fromRawValue(Text::uppercased(entry->get_ref<const std::string&>()));
}

}  // namespace norv
