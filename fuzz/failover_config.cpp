// Checks the page's failover record. The input is the record's JSON text, or, when it does not
// parse, the "apiBase" text of an otherwise complete record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Json.h"
#include "tunnel/FailoverConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<nlohmann::json> record = norv::json::parse(text);
    if (!record) {
        record = nlohmann::json{{"apiBase", text},       {"installId", "i"}, {"cityId", "c"},
                                {"protocol", "v2ray"},   {"connectId", "k"}};
        // The record would not hold text that is not UTF-8, as the page's JSON never does.
        if (norv::json::parse(norv::json::serialize(*record)) != record) return 0;
    }
    std::optional<norv::FailoverConfig> config = norv::FailoverConfig::fromDictionary(&*record);
    if (!config) return 0;
    // What passes must hold what the checks promise.
    const std::string& apiBase = config->apiBase.absoluteString();
    if (apiBase.empty() || apiBase.back() != '/') __builtin_trap();
    if (!config->apiBase.host() || !norv::FailoverConfig::isAllowedHost(*config->apiBase.host())) __builtin_trap();
    if (config->installId.empty() || config->cityId.empty() || config->connectId.empty() || config->proto.empty())
        __builtin_trap();
    (void)config->dictionary();
    return 0;
}
