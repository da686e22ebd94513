// Writing and strict reading of the fields that the tunnel-side records share beyond what
// foundation/Json.h reads: enumerations by their string forms, maps of texts, and nested records
// and lists of them. Reading follows the strict rules of foundation/Json.h; a failure inside a
// nested record or a list comes back with the enclosing key in front ("vmess.users[0].security").
//
// A record type R used here offers `nlohmann::json encode() const` and
// `static JsonDecoded<R> decode(const nlohmann::json&)`.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace norv::RecordCoding {

inline std::string elementKey(std::string_view key, std::size_t index) {
    return std::string(key) + "[" + std::to_string(index) + "]";
}

template <typename E>
nlohmann::json encodeTextForm(E value) {
    return std::string(value.rawValue());
}

template <typename E>
nlohmann::json encodeTextFormList(const std::vector<E>& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const E& value : values) list.push_back(encodeTextForm(value));
    return list;
}

template <typename R>
nlohmann::json encodeRecordList(const std::vector<R>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const R& record : records) list.push_back(record.encode());
    return list;
}

// One enumeration value standing on its own (a list element): a JSON string holding exactly one
// of its forms. `key` names the value in the error.
template <typename E>
JsonDecoded<E> decodeTextForm(const nlohmann::json& value, const std::string& key) {
    if (!value.is_string()) {
        return unexpected(JsonDecodingError{JsonDecodingError::Kind::typeMismatch, key, "expected a string"});
    }
    const auto& text = value.get_ref<const std::string&>();
    if (std::optional<E> decoded = E::fromRawValue(text)) return *decoded;
    return unexpected(JsonDecodingError{JsonDecodingError::Kind::dataCorrupted, key, "unknown value \"" + text + "\""});
}

template <typename E>
JsonDecoded<E> requireTextForm(const nlohmann::json& object, std::string_view key) {
    return json::requireEnum<E>(object, key, [](std::string_view text) { return E::fromRawValue(text); });
}

template <typename E>
JsonDecoded<std::vector<E>> requireTextFormList(const nlohmann::json& object, std::string_view key) {
    auto array = json::requireArray(object, key);
    if (!array) return unexpected(std::move(array).error());
    std::vector<E> values;
    values.reserve((*array)->size());
    for (std::size_t index = 0; index < (*array)->size(); ++index) {
        auto value = decodeTextForm<E>((**array)[index], elementKey(key, index));
        if (!value) return unexpected(std::move(value).error());
        values.push_back(*value);
    }
    return values;
}

// A JSON object whose every value is a text.
JsonDecoded<std::map<std::string, std::string>> requireStringMap(const nlohmann::json& object, std::string_view key);

template <typename R>
JsonDecoded<R> requireRecord(const nlohmann::json& object, std::string_view key) {
    auto nestedObject = json::requireObject(object, key);
    if (!nestedObject) return unexpected(std::move(nestedObject).error());
    auto record = R::decode(**nestedObject);
    if (!record) return unexpected(json::nested(key, std::move(record).error()));
    return record;
}

// Missing or null gives none; any other value must read as a complete record.
template <typename R>
JsonDecoded<std::optional<R>> optionalRecord(const nlohmann::json& object, std::string_view key) {
    auto nestedObject = json::optionalObject(object, key);
    if (!nestedObject) return unexpected(std::move(nestedObject).error());
    if (*nestedObject == nullptr) return std::optional<R>();
    auto record = R::decode(**nestedObject);
    if (!record) return unexpected(json::nested(key, std::move(record).error()));
    return std::optional<R>(std::move(*record));
}

template <typename R>
JsonDecoded<std::vector<R>> requireRecordList(const nlohmann::json& object, std::string_view key) {
    auto array = json::requireArray(object, key);
    if (!array) return unexpected(std::move(array).error());
    std::vector<R> records;
    records.reserve((*array)->size());
    for (std::size_t index = 0; index < (*array)->size(); ++index) {
        auto record = R::decode((**array)[index]);
        if (!record) return unexpected(json::nested(elementKey(key, index), std::move(record).error()));
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace norv::RecordCoding
