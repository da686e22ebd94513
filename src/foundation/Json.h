// Strict reading of JSON records: required keys present with the exact JSON type, optional keys
// missing or null, whole numbers within the signed 64-bit range, enumerations by exact text,
// unknown keys ignored. The first failure ends the read and names the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Expected.h"

namespace norv {

struct JsonDecodingError {
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::string key;      // the key (or dotted path) that failed; empty for the whole document
    std::string message;  // what was wrong, in plain English
    std::string description() const;
    friend bool operator==(const JsonDecodingError&, const JsonDecodingError&) = default;
};

template <typename T>
using JsonDecoded = Expected<T, JsonDecodingError>;

namespace json {

// Parses a whole document; none (never an exception) when the text is not JSON.
std::optional<nlohmann::json> parse(std::string_view text);
// The document as an object, or a dataCorrupted error.
JsonDecoded<const nlohmann::json*> requireObjectDocument(const nlohmann::json& document);

JsonDecoded<std::string> requireString(const nlohmann::json& object, std::string_view key);
JsonDecoded<std::optional<std::string>> optionalString(const nlohmann::json& object, std::string_view key);
JsonDecoded<std::int64_t> requireInt64(const nlohmann::json& object, std::string_view key);
JsonDecoded<std::optional<std::int64_t>> optionalInt64(const nlohmann::json& object, std::string_view key);
JsonDecoded<double> requireDouble(const nlohmann::json& object, std::string_view key);
JsonDecoded<std::optional<double>> optionalDouble(const nlohmann::json& object, std::string_view key);
JsonDecoded<bool> requireBool(const nlohmann::json& object, std::string_view key);
JsonDecoded<std::optional<bool>> optionalBool(const nlohmann::json& object, std::string_view key);
// Objects and arrays are returned by pointer into the document.
JsonDecoded<const nlohmann::json*> requireObject(const nlohmann::json& object, std::string_view key);
JsonDecoded<const nlohmann::json*> optionalObject(const nlohmann::json& object, std::string_view key);
JsonDecoded<const nlohmann::json*> requireArray(const nlohmann::json& object, std::string_view key);
JsonDecoded<const nlohmann::json*> optionalArray(const nlohmann::json& object, std::string_view key);

// An enumeration from its exact string form; fromString gives none for an unknown text.
template <typename E, typename FromString>
JsonDecoded<E> requireEnum(const nlohmann::json& object, std::string_view key, FromString fromString) {
    auto text = requireString(object, key);
    if (!text) return unexpected(std::move(text).error());
    if (std::optional<E> value = fromString(*text)) return *value;
    return unexpected(JsonDecodingError{JsonDecodingError::Kind::dataCorrupted, std::string(key),
                                        "unknown value \"" + *text + "\""});
}

// Prefixes the key of a nested record's error with its enclosing key ("tls.serverName").
JsonDecodingError nested(std::string_view key, JsonDecodingError inner);

// Compact serialisation without options: keys in the order of the object, "/" not escaped,
// non-ASCII written as UTF-8. Invalid UTF-8 is replaced rather than thrown.
std::string serialize(const nlohmann::json& value);

}  // namespace json
}  // namespace norv
