/*
 * Holds user defaults in a map in memory, guarded by one mutex. The typed setters wrap their
 * argument and pass through `setValue`, and the typed getters pass through the `read` template, so
 * locking and lookup sit in a few places. `value` and `keys` show the stored state without reading
 * it as a particular type.
 */
#include "support/InMemoryUserDefaults.h"

#include <utility>

namespace norv {

// An absent key gives none here; for a present one, `UserDefaultsValues::read` decides what the
// stored value yields as `T`. That runs under the lock, because `found` points into the map and
// another thread could erase the entry.
template <typename T>
std::optional<T> InMemoryUserDefaults::read(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return UserDefaultsValues::read<T>(found->second);
}

std::optional<std::string> InMemoryUserDefaults::string(std::string_view key) const { return read<std::string>(key); }
std::optional<bool> InMemoryUserDefaults::boolean(std::string_view key) const { return read<bool>(key); }
std::optional<double> InMemoryUserDefaults::number(std::string_view key) const { return read<double>(key); }
std::optional<std::int64_t> InMemoryUserDefaults::integer(std::string_view key) const { return read<std::int64_t>(key); }
std::optional<Date> InMemoryUserDefaults::date(std::string_view key) const { return read<Date>(key); }
std::optional<Bytes> InMemoryUserDefaults::data(std::string_view key) const { return read<Bytes>(key); }
std::optional<std::vector<std::string>> InMemoryUserDefaults::stringList(std::string_view key) const {
    return read<std::vector<std::string>>(key);
}

// Copies the viewed text, so the caller's buffer need not outlive the call.
void InMemoryUserDefaults::setString(std::string_view key, std::string_view value) { setValue(key, std::string(value)); }
void InMemoryUserDefaults::setBoolean(std::string_view key, bool value) { setValue(key, value); }
void InMemoryUserDefaults::setNumber(std::string_view key, double value) { setValue(key, value); }
void InMemoryUserDefaults::setInteger(std::string_view key, std::int64_t value) { setValue(key, value); }
void InMemoryUserDefaults::setDate(std::string_view key, Date value) { setValue(key, value); }
void InMemoryUserDefaults::setData(std::string_view key, ByteView value) {
    // Copies the bytes for the same reason: a `ByteView` does not own them.
    setValue(key, Bytes(value.begin(), value.end()));
}
void InMemoryUserDefaults::setStringList(std::string_view key, const std::vector<std::string>& value) {
    setValue(key, value);
}

// Removing an absent key does nothing.
void InMemoryUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
}

void InMemoryUserDefaults::setValue(std::string_view key, UserDefaultsValue value) {
    std::lock_guard lock(mutex_);
    // Replaces the whole stored value, so a key set as a string and then as a number keeps just
    // the number.
    values_.insert_or_assign(std::string(key), std::move(value));
}

// Returns a copy of the value as stored, with no reading as a type, so a test can check which kind
// was written.
std::optional<UserDefaultsValue> InMemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Copies the keys in the map's iteration order; later changes do not show in the result.
std::vector<std::string> InMemoryUserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& [key, value] : values_) {
        result.push_back(key);
    }
    return result;
}

}  // namespace norv
