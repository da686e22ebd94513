/*
 * Turns the page's JSON record into a checked FailoverConfig and turns that back into a flat map
 * of strings for the tunnel. Reading stops at the first field that fails, and the config is filled
 * only after the required fields have passed, so a half-filled one is never returned. Both
 * directions share the key constants below, which keeps the names read and written the same. The
 * host check works on the parsed URL, not on the raw text.
 */
#include "tunnel/FailoverConfig.h"

#include "foundation/Text.h"

namespace norv {

namespace {

constexpr std::string_view apiBaseKey = "apiBase";
constexpr std::string_view installIdKey = "installId";
constexpr std::string_view tokenKey = "token";
constexpr std::string_view cityIdKey = "cityId";
constexpr std::string_view protocolKey = "protocol";
constexpr std::string_view connectIdKey = "connectId";
constexpr std::string_view appVersionKey = "appVersion";

constexpr std::string_view requiredScheme = "https";

// The pointer refers into the record itself, so it is valid only while the record lives and the
// entry stays in place.
const nlohmann::json* member(const nlohmann::json& record, std::string_view key) {
    auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

// Nothing is converted: a number or a JSON null under the key counts as absent.
std::optional<std::string> text(const nlohmann::json& record, std::string_view key) {
    const nlohmann::json* value = member(record, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> nonEmptyText(const nlohmann::json& record, std::string_view key) {
    std::optional<std::string> value = text(record, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The size test has to come first, since the unsigned subtraction would wrap for a text shorter
// than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool FailoverConfig::isAllowedHost(std::string_view host) {
    const std::string lowered = Text::lowercased(host);
    for (std::string_view domain : allowedDomains) {
        if (lowered == domain) return true;
        // The character before the suffix must be a dot. With the domain example.com (11
        // characters), "api.example.com" (15) has its dot at index 3 and passes, while
        // "badexample.com" (14) has "d" at index 2 and fails. The strict size test keeps that
        // index from wrapping.
        if (lowered.size() > domain.size() && endsWith(lowered, domain) &&
            lowered[lowered.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

std::optional<FailoverConfig> FailoverConfig::fromDictionary(const nlohmann::json* record) {
    if (record == nullptr || !record->is_object()) return std::nullopt;

    std::optional<std::string> apiBaseText = text(*record, apiBaseKey);
    if (!apiBaseText) return std::nullopt;
    if (!endsWith(*apiBaseText, "/")) *apiBaseText += '/';
    std::optional<Url> apiBase = Url::parse(*apiBaseText);
    if (!apiBase) return std::nullopt;
    if (!apiBase->scheme() || Text::lowercased(*apiBase->scheme()) != requiredScheme) return std::nullopt;
    if (!apiBase->host() || !isAllowedHost(*apiBase->host())) return std::nullopt;

    std::optional<std::string> installId = nonEmptyText(*record, installIdKey);
    if (!installId) return std::nullopt;
    std::optional<std::string> cityId = nonEmptyText(*record, cityIdKey);
    if (!cityId) return std::nullopt;
    std::optional<std::string> proto = nonEmptyText(*record, protocolKey);
    if (!proto) return std::nullopt;
    std::optional<std::string> connectId = nonEmptyText(*record, connectIdKey);
    if (!connectId) return std::nullopt;

    FailoverConfig config;
    config.apiBase = std::move(*apiBase);
    config.installId = std::move(*installId);
    // An empty token becomes none and does not fail the record; an empty appVersion below is kept
    // as an empty string.
    config.token = nonEmptyText(*record, tokenKey);
    config.cityId = std::move(*cityId);
    // Upper-casing here makes records that differ only in the case of the protocol compare equal.
    config.proto = Text::uppercased(*proto);
    config.connectId = std::move(*connectId);
    config.appVersion = text(*record, appVersionKey);
    return config;
}

std::map<std::string, std::string> FailoverConfig::dictionary() const {
    std::map<std::string, std::string> result = {
        {std::string(apiBaseKey), apiBase.absoluteString()},
        {std::string(installIdKey), installId},
        {std::string(cityIdKey), cityId},
        {std::string(protocolKey), proto},
        {std::string(connectIdKey), connectId},
    };
    // An absent optional leaves its key out of the map instead of writing an empty value.
    if (token) result.emplace(tokenKey, *token);
    if (appVersion) result.emplace(appVersionKey, *appVersion);
    return result;
}

}  // namespace norv
