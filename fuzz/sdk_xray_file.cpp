// Builds the SDK model file from credentials the page could send. The input is the credential's
// JSON text; texts that do not parse are also fed through a handshake skeleton as the node data,
// so that the inbound reading is reached as often as the credential checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "tunnel/SDKFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nlohmann::json;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (std::optional<json> credential = norv::json::parse(text)) {
        (void)norv::SDKFiles::xray(*credential);
        (void)norv::SDKFiles::wireGuard(*credential, "fuzz", {"9.9.9.9"}, 25, norv::Date{});
    }

    // The same bytes as the node data of an otherwise well-formed V2RAY credential.
    const json credential = {
        {"protocol", "V2RAY"},
        {"uid", "user"},
        {"connection_handshake",
         {{"response", {{"addrs", {"node.example.net"}}, {"data", norv::Base64::encode({data, size})}}}}},
    };
    auto file = norv::SDKFiles::xray(credential);
    if (file && norv::json::parse(norv::toString(file->data)) == std::nullopt) __builtin_trap();
    return 0;
}
