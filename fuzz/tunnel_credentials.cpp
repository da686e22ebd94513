// Feeds arbitrary bytes to the VMess credential conversion, both as a whole credential document
// and as the payload text of an otherwise valid credential. Every input must end in a model or
// in one of the conversion's own errors; a model's endpoint must match its server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/Json.h"
#include "tunnel/VPNCredentials.h"

namespace {

using norv::VPNCredentials::Error;

void check(const nlohmann::json& credentials) {
    auto result = norv::VPNCredentials::xrayConfiguration(credentials);
    if (!result) {
        const Error::Kind kind = result.error().kind();
        if (kind != Error::Kind::missingUid && kind != Error::Kind::missingPayload &&
            kind != Error::Kind::badXrayPayload) {
            std::abort();
        }
        if (result.error().description().empty()) std::abort();
        return;
    }
    const auto& vmess = result->model.vmess;
    if (vmess.port < 0 || vmess.port > 65535) std::abort();
    if (result->endpoint != vmess.address + ":" + std::to_string(vmess.port)) std::abort();
    if (vmess.users.size() != 1 || vmess.users[0].id.empty()) std::abort();
    // The model that reaches the provider configuration must always serialise.
    if (norv::json::serialize(result->model.encode()).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (std::optional<nlohmann::json> document = norv::json::parse(text)) check(*document);
    check(nlohmann::json{{"uid", "fuzz"}, {"payload", text}});
    return 0;
}
