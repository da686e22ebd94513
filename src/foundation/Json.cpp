/*
 * Reads typed members out of parsed JSON and writes JSON values back as text. The keyed readers
 * pair a shared template, which handles lookup, absence and null, with a converter that checks the
 * type and extracts the value. Failures travel as return values, and nested adds the enclosing key
 * as they pass outward. Depth is limited both before parsing and before writing. Object and array
 * results point into the document, so it must outlive them and stay unchanged meanwhile.
 */
#include "foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace norv {

// An empty key stands for the whole document, so only the message is given; otherwise the text
// reads like "port": required key is missing.
std::string JsonDecodingError::description() const {
    if (key.empty()) return message;
    return "\"" + key + "\": " + message;
}

namespace json {
namespace {

using Kind = JsonDecodingError::Kind;
using nlohmann::json;

JsonDecodingError failure(Kind kind, std::string_view key, std::string message) {
    return JsonDecodingError{kind, std::string(key), std::move(message)};
}

std::string typeName(const json& value) { return value.type_name(); }

// The member, none when missing; a non-object document never holds one.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

JsonDecodingError mismatch(std::string_view key, const char* expected, const json& value) {
    return failure(Kind::typeMismatch, key, std::string("expected ") + expected + ", found " + typeName(value));
}

// The order of the checks decides the error kind: the container, then presence, then null. The
// converter therefore only sees a value that is present and not null.
template <typename T, typename Convert>
JsonDecoded<T> required(const json& object, std::string_view key, Convert convert) {
    if (!object.is_object()) return unexpected(failure(Kind::typeMismatch, key, "expected an object, found " + typeName(object)));
    const json* value = member(object, key);
    if (value == nullptr) return unexpected(failure(Kind::keyNotFound, key, "required key is missing"));
    if (value->is_null()) return unexpected(failure(Kind::valueNotFound, key, "required value is null"));
    return convert(*value);
}

// Missing and null both succeed with an empty optional, but a present value of the wrong type
// still fails: {"port": "80"} read as an integer is an error, not none.
template <typename T, typename Convert>
JsonDecoded<std::optional<T>> optional(const json& object, std::string_view key, Convert convert) {
    if (!object.is_object()) return unexpected(failure(Kind::typeMismatch, key, "expected an object, found " + typeName(object)));
    const json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    JsonDecoded<T> converted = convert(*value);
    if (!converted) return unexpected(std::move(converted).error());
    return std::optional<T>(std::move(*converted));
}

// The converters capture the key as a view, so its text must outlive the returned lambda. The
// readers below use the lambda within the same call.
auto stringOf(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<std::string> {
        if (!value.is_string()) return unexpected(mismatch(key, "a string", value));
        return value.get_ref<const std::string&>();
    };
}

auto int64Of(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<std::int64_t> {
        // nlohmann::json counts unsigned numbers as integers too, and its parser stores
        // non-negative literals as unsigned. So -5 is taken here and 5 in the next branch.
        if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            // Checked before the cast, which would otherwise wrap: 9223372036854775807 passes,
            // while 9223372036854775808 would come out negative.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return unexpected(failure(Kind::dataCorrupted, key, "number does not fit a 64-bit integer"));
            return static_cast<std::int64_t>(number);
        }
        if (value.is_number_float()) {
            const double number = value.get<double>();
            // 2.5 differs from its floor, 2, and NaN differs even from itself. Infinity equals its
            // own floor, so it needs the second test.
            if (number != std::floor(number) || !std::isfinite(number))
                return unexpected(failure(Kind::dataCorrupted, key, "number is not a whole number"));
            // Past 2^53 a double no longer tells neighbouring integers apart: the literal
            // -9223372036854775809 reads as -2^63, so such a number cannot be trusted as exact.
            if (std::fabs(number) > 9007199254740992.0)
                return unexpected(failure(Kind::dataCorrupted, key, "number does not fit a 64-bit integer"));
            // The magnitude is now at most 2^53 and the value is whole, so the cast is exact: 2e1
            // gives 20.
            return static_cast<std::int64_t>(number);
        }
        return unexpected(mismatch(key, "a number", value));
    };
}

auto doubleOf(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<double> {
        if (!value.is_number()) return unexpected(mismatch(key, "a number", value));
        // Integers are accepted as well, but one past 2^53 may be rounded: 9007199254740993 reads
        // as 9007199254740992.
        return value.get<double>();
    };
}

auto boolOf(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<bool> {
        if (!value.is_boolean()) return unexpected(mismatch(key, "a boolean", value));
        return value.get<bool>();
    };
}

auto objectOf(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<const json*> {
        if (!value.is_object()) return unexpected(mismatch(key, "an object", value));
        return &value;
    };
}

auto arrayOf(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<const json*> {
        if (!value.is_array()) return unexpected(mismatch(key, "an array", value));
        return &value;
    };
}

auto stringArrayOf(std::string_view key) {
    return [key](const json& value) -> JsonDecoded<std::vector<std::string>> {
        if (!value.is_array()) return unexpected(mismatch(key, "an array", value));
        std::vector<std::string> strings;
        strings.reserve(value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            const json& element = value[index];
            // The first wrong element ends the read and discards the strings gathered so far:
            // ["a", 2] under "tags" is reported as "tags[1]".
            if (!element.is_string())
                return unexpected(mismatch(std::string(key) + "[" + std::to_string(index) + "]", "a string", element));
            strings.push_back(element.get_ref<const std::string&>());
        }
        return strings;
    };
}

// Flattens the optional pointer into a plain one, so a missing or null member is a success holding
// a null pointer. Callers must check the result first and then the pointer.
template <typename Convert>
JsonDecoded<const json*> optionalPointer(const json& object, std::string_view key, Convert convert) {
    auto found = optional<const json*>(object, key, convert);
    if (!found) return unexpected(std::move(found).error());
    return found->value_or(nullptr);
}

// The deepest nesting of arrays and objects in the text, brackets inside strings not counted.
// nlohmann::json parses any depth, but writing or walking a value recurses once per level, so a
// page could exhaust the stack with a few hundred kilobytes of brackets.
std::size_t nestingDepth(std::string_view text) {
    // A single scan that runs before the parser, so the text may be malformed. Bracket kinds are
    // not matched against each other; that is left to the parser. [[1], {"a": "]"}] gives 2, as
    // the bracket in the string is skipped.
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string. A backslash at the
            // very end moves i past the size, which simply ends the loop.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Guarded by depth > 0, since a stray closing bracket would wrap the unsigned counter
            // to a huge value.
            --depth;
        }
    }
    return deepest;
}

// Keeps its own stack on the heap instead of recursing, so measuring a very deep value cannot
// exhaust the call stack. Each entry carries the number of containers around it: with a limit of
// 1, [1] passes, while in [[1]] the inner array has depth 1, and 1 + 1 exceeds the limit.
bool isNestedDeeperThan(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const json& child : *current) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text) {
    if (nestingDepth(text) > maximumDepth) return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value, which must be tested
    // for before the document is used.
    json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

JsonDecoded<const nlohmann::json*> requireObjectDocument(const nlohmann::json& document) {
    // A document of the wrong type is dataCorrupted with an empty key, unlike the keyed readers,
    // which report typeMismatch under the key they were asked for.
    if (!document.is_object())
        return unexpected(failure(Kind::dataCorrupted, "", "expected an object, found " + typeName(document)));
    return &document;
}

JsonDecoded<std::string> requireString(const json& object, std::string_view key) {
    // The key goes in twice: once for the lookup and once for the converter to name in its errors.
    return required<std::string>(object, key, stringOf(key));
}
JsonDecoded<std::optional<std::string>> optionalString(const json& object, std::string_view key) {
    return optional<std::string>(object, key, stringOf(key));
}
JsonDecoded<std::int64_t> requireInt64(const json& object, std::string_view key) {
    return required<std::int64_t>(object, key, int64Of(key));
}
JsonDecoded<std::optional<std::int64_t>> optionalInt64(const json& object, std::string_view key) {
    return optional<std::int64_t>(object, key, int64Of(key));
}
JsonDecoded<double> requireDouble(const json& object, std::string_view key) {
    return required<double>(object, key, doubleOf(key));
}
JsonDecoded<std::optional<double>> optionalDouble(const json& object, std::string_view key) {
    return optional<double>(object, key, doubleOf(key));
}
JsonDecoded<bool> requireBool(const json& object, std::string_view key) {
    return required<bool>(object, key, boolOf(key));
}
JsonDecoded<std::optional<bool>> optionalBool(const json& object, std::string_view key) {
    return optional<bool>(object, key, boolOf(key));
}
JsonDecoded<const json*> requireObject(const json& object, std::string_view key) {
    return required<const json*>(object, key, objectOf(key));
}
JsonDecoded<const json*> optionalObject(const json& object, std::string_view key) {
    return optionalPointer(object, key, objectOf(key));
}
JsonDecoded<const json*> requireArray(const json& object, std::string_view key) {
    return required<const json*>(object, key, arrayOf(key));
}
JsonDecoded<const json*> optionalArray(const json& object, std::string_view key) {
    return optionalPointer(object, key, arrayOf(key));
}

JsonDecoded<std::vector<std::string>> requireStringArray(const json& object, std::string_view key) {
    return required<std::vector<std::string>>(object, key, stringArrayOf(key));
}
JsonDecoded<std::optional<std::vector<std::string>>> optionalStringArray(const json& object, std::string_view key) {
    return optional<std::vector<std::string>>(object, key, stringArrayOf(key));
}

// Meant to be applied once per level, from the inside out: "port" becomes "tls.port" and then
// "server.tls.port". An error with an empty key takes the enclosing key alone, without a trailing
// dot.
JsonDecodingError nested(std::string_view key, JsonDecodingError inner) {
    if (inner.key.empty()) inner.key = std::string(key);
    else inner.key = std::string(key) + "." + inner.key;
    return inner;
}

std::string serialize(const nlohmann::json& value) {
    // The empty text cannot be confused with a real result, as even an empty JSON string is
    // written as two quotation marks.
    if (isNestedDeeperThan(value, maximumDepth)) return {};
    return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

namespace {

// Recurses once per level, so the caller must have limited the depth first. Integers need no test,
// as only floating-point numbers can be infinite or NaN.
bool holdsOnlyFiniteNumbers(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const nlohmann::json& element : value) {
            if (!holdsOnlyFiniteNumbers(element)) return false;
        }
    }
    return true;
}

}  // namespace

Expected<std::string, PlatformError> encode(const nlohmann::json& value) {
    // The order matters: the depth test comes first and short-circuits, which bounds the recursion
    // in holdsOnlyFiniteNumbers.
    if (isNestedDeeperThan(value, maximumDepth) || !holdsOnlyFiniteNumbers(value)) {
        return unexpected(PlatformError{"NSCocoaErrorDomain", 4866,
                                        "The data couldn\u2019t be written because it isn\u2019t in the correct format."});
    }
    // The depth has already passed the same limit, so serialize does not return its empty text
    // here.
    return serialize(value);
}

}  // namespace json
}  // namespace norv
