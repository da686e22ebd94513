// A user-defaults suite: a persistent key-value store of property-list values.
//
// Reading a key stored with another type gives none, with one widening: `number` also reads a
// value stored as an integer (both are numbers in a property list). `integer` reads integers
// only, so a fraction is never cut off silently, and `boolean` reads flags only: callers that
// want the platform's "absent reads false" say `.value_or(false)`. The typing rules live in
// UserDefaultsValue so that every implementation applies the same ones.
//
// Called on the main thread, except where a caller says otherwise; implementations are safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Date.h"

namespace norv {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual std::optional<bool> boolean(std::string_view key) const = 0;
    virtual std::optional<double> number(std::string_view key) const = 0;
    virtual std::optional<std::int64_t> integer(std::string_view key) const = 0;
    virtual std::optional<Date> date(std::string_view key) const = 0;
    virtual std::optional<Bytes> data(std::string_view key) const = 0;
    virtual std::optional<std::vector<std::string>> stringList(std::string_view key) const = 0;

    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setBoolean(std::string_view key, bool value) = 0;
    virtual void setNumber(std::string_view key, double value) = 0;
    virtual void setInteger(std::string_view key, std::int64_t value) = 0;
    virtual void setDate(std::string_view key, Date value) = 0;
    virtual void setData(std::string_view key, ByteView value) = 0;
    virtual void setStringList(std::string_view key, const std::vector<std::string>& value) = 0;
    virtual void remove(std::string_view key) = 0;
};

// Opens suites by name: the standard suite of the application and named (application-group)
// suites such as "Q7M2KX9WRD.com.brenhold.norv".
class UserDefaultsProvider {
public:
    virtual ~UserDefaultsProvider() = default;
    virtual std::shared_ptr<UserDefaults> standard() = 0;
    // None when the suite cannot be opened.
    virtual std::shared_ptr<UserDefaults> suite(std::string_view name) = 0;
};

}  // namespace norv
