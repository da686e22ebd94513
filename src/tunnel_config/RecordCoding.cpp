/*
 * Reads a JSON object of texts into a map, giving up at the first value that is not a string.
 */
#include "tunnel_config/RecordCoding.h"

namespace norv::RecordCoding {

JsonDecoded<std::map<std::string, std::string>> requireStringMap(const nlohmann::json& object, std::string_view key) {
    auto map = json::requireObject(object, key);
    if (!map) return unexpected(std::move(map).error());
    std::map<std::string, std::string> texts;
    for (const auto& [name, value] : (*map)->items()) {
        if (!value.is_string()) {
            // A number stored as "Host" under "headers" is reported at "headers.Host".
            return unexpected(JsonDecodingError{JsonDecodingError::Kind::typeMismatch, std::string(key) + "." + name,
                                                "expected a string"});
        }
        // Names are unique within a JSON object value, so emplace drops nothing.
        texts.emplace(name, value.get<std::string>());
    }
    return texts;
}

}  // namespace norv::RecordCoding
