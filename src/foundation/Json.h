// Strict reading of JSON records: required keys present with the exact JSON type, optional keys
// missing or null, whole numbers within the signed 64-bit range, enumerations by exact text,
// unknown keys ignored. The first failure ends the read and names the key.
//
// A required key that is missing is keyNotFound, one that is null valueNotFound, a value of
// another JSON type typeMismatch, and a value of the right type that the record cannot take (an
// unknown enumeration text, a number with a fraction or past the 64-bit range where a whole
// number is wanted) dataCorrupted. A number written with a fraction or an exponent but holding
// a whole value (20.0, 2e1) reads as a whole number when it lies within +-2^53, where a double
// is exact; a literal beyond the signed 64-bit range fails even where it rounds into it.
// Strings, booleans and numbers never stand in for one another: "2" is no number and 1 is no
// boolean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"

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

// Arrays and objects nest at most this deep: deeper text is refused, as the platform's parser
// refuses it, so that walking or writing a parsed value cannot exhaust the stack.
inline constexpr std::size_t maximumDepth = 512;

// Parses a whole document (any JSON value at the top, as the record readers check it); none,
// never an exception, when the text is not JSON (trailing text, invalid UTF-8, comments) or
// nests deeper than maximumDepth.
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
// An array whose every element is a string; an element of another type is a typeMismatch
// named "key[index]".
JsonDecoded<std::vector<std::string>> requireStringArray(const nlohmann::json& object, std::string_view key);
JsonDecoded<std::optional<std::vector<std::string>>> optionalStringArray(const nlohmann::json& object,
                                                                         std::string_view key);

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

// Compact serialisation without options: no white space, keys in the order of the object
// (nlohmann::json sorts them), "/" not escaped (the records that reach a reader leave that
// choice open, and a page reads both), non-ASCII written as UTF-8 and control characters as
// \uXXXX escapes. Invalid UTF-8 in a string is replaced by U+FFFD rather than thrown. A value
// nested deeper than maximumDepth, which parse never gives, is written as the empty text.
std::string serialize(const nlohmann::json& value);

// serialize, refusing what the system's JSON encoder refuses: a number that is not finite, which
// JSON cannot hold (serialize would write it as null). The error is the encoder's own
// (NSCocoaErrorDomain 4866).
Expected<std::string, PlatformError> encode(const nlohmann::json& value);

}  // namespace json
}  // namespace norv
