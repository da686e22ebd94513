// Arbitrary bytes as the two engine models a provider start can carry: the legacy engine's model
// JSON and the SDK engine's model file. The translation gives a configuration or a reason, never
// a crash; a configuration always names its endpoint and serialises, with the local inbounds on
// loopback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Json.h"
#include "provider/EngineConfiguration.h"
#include "provider/NodeSecurityProbe.h"

namespace {

void check(const norv::Expected<norv::EngineConfiguration, std::string>& translated) {
    if (!translated) {
        if (translated.error().empty()) std::abort();
        return;
    }
    if (translated->endpoint.empty()) std::abort();
    const auto text = norv::json::parse(norv::json::serialize(translated->document));
    if (!text || !text->is_object()) std::abort();
    const auto& inbounds = (*text)["inbounds"];
    if (!inbounds.is_array()) std::abort();
    for (const auto& inbound : inbounds) {
        if (inbound.value("listen", "") != "127.0.0.1") std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norv::ByteView bytes(data, size);
    const norv::LocalInbounds inbounds{10808, 10809};
    check(norv::EngineConfiguration::fromLegacy(bytes, {"1.1.1.1", "1.0.0.1"}, inbounds));
    // The node's answer to the "autodetect" question, made up from the question so that both
    // answers and a failure are reached without any connection.
    const auto detect = [](const norv::NodeSecurityQuestion& question)
        -> norv::Expected<norv::NodeSecurityAnswer, std::string> {
        switch (question.port % 3) {
        case 0: return norv::NodeSecurityAnswer{true, "a TLS answer"};
        case 1: return norv::NodeSecurityAnswer{false, "a plain answer"};
        default: return norv::unexpected(std::string("does not accept a connection"));
        }
    };
    check(norv::EngineConfiguration::fromSdkFile(bytes, inbounds, detect));
    return 0;
}
