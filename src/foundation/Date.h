// A point in wall-clock time as the platform's absolute time: seconds (floating point) since
// 2001-01-01 00:00:00 UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norv {

struct Date {
    static constexpr double referenceToUnix = 978307200.0;  // 2001-01-01 in Unix seconds

    double timeIntervalSinceReferenceDate = 0;

    static Date fromUnix(double secondsSince1970) { return {secondsSince1970 - referenceToUnix}; }
    double timeIntervalSince1970() const { return timeIntervalSinceReferenceDate + referenceToUnix; }

    // RFC 3339 in UTC with whole seconds, "2024-05-01T12:34:56Z"; the fraction is dropped
    // (rounding down). Empty for a date outside the years 0000 to 9999 or not a number.
    std::string iso8601() const;
    // Reads the internet form of RFC 3339 with whole seconds: "2024-05-01T12:34:56Z", or with a
    // numeric zone offset ("...T14:34:56+02:00", the same moment). A fraction, a missing zone,
    // lower-case "t" or "z", or a field out of range (month 13, 30 February, hour 24, second 60)
    // gives none.
    static std::optional<Date> fromIso8601(std::string_view text);

    friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace norv
