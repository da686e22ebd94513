// One stored user-defaults value and the typing rules for reading it back (see UserDefaults.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Date.h"

namespace norv {

using UserDefaultsValue =
    std::variant<std::string, bool, double, std::int64_t, Date, Bytes, std::vector<std::string>>;

namespace UserDefaultsValues {

template <typename T>
std::optional<T> read(const UserDefaultsValue& value) {
    if (const T* typed = std::get_if<T>(&value)) {
        return *typed;
    }
    return std::nullopt;
}

// A number reads an integer too.
template <>
inline std::optional<double> read<double>(const UserDefaultsValue& value) {
    if (const double* real = std::get_if<double>(&value)) {
        return *real;
    }
    if (const std::int64_t* integer = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*integer);
    }
    return std::nullopt;
}

}  // namespace UserDefaultsValues
}  // namespace norv
