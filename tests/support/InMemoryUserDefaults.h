// A user-defaults suite held in memory, with the same typing rules as the real suites. Safe from
// any thread. Tests seed it through the setters (or `setValue` for any stored type) and read
// back what the code stored with the getters or `value`.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "platform/UserDefaultsValue.h"

namespace norv {

class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<std::string> string(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    std::optional<double> number(std::string_view key) const override;
    std::optional<std::int64_t> integer(std::string_view key) const override;
    std::optional<Date> date(std::string_view key) const override;
    std::optional<Bytes> data(std::string_view key) const override;
    std::optional<std::vector<std::string>> stringList(std::string_view key) const override;

    void setString(std::string_view key, std::string_view value) override;
    void setBoolean(std::string_view key, bool value) override;
    void setNumber(std::string_view key, double value) override;
    void setInteger(std::string_view key, std::int64_t value) override;
    void setDate(std::string_view key, Date value) override;
    void setData(std::string_view key, ByteView value) override;
    void setStringList(std::string_view key, const std::vector<std::string>& value) override;
    void remove(std::string_view key) override;

    void setValue(std::string_view key, UserDefaultsValue value);
    std::optional<UserDefaultsValue> value(std::string_view key) const;
    std::vector<std::string> keys() const;

private:
    template <typename T>
    std::optional<T> read(std::string_view key) const;

    mutable std::mutex mutex_;
    std::map<std::string, UserDefaultsValue, std::less<>> values_;
};

}  // namespace norv
