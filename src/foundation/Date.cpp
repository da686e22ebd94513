/*
 * Converts between a moment held as floating-point seconds and its RFC 3339 text. Both directions
 * pass through Unix seconds and the C library's UTC calendar calls, so the local time zone plays
 * no part. Reading checks the shape and then the range of each field before any calendar
 * arithmetic, because timegm would quietly turn an impossible date into a neighbouring real one.
 */
#include "foundation/Date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace norv {
namespace {

// The caller must make sure that at + count lies within the text, as no bound is checked here. A
// sign or a space fails, and a failure leaves value partly built.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, or the index leaves the table; the reader's condition
    // tests the month first and stops there.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::string Date::iso8601() const {
    // Flooring, not truncating, keeps dates before 1970 right: -0.5 becomes -1, which is
    // 1969-12-31T23:59:59Z, where a plain cast would give 0.
    const double unixSeconds = std::floor(timeIntervalSince1970());
    // Outside what a calendar year of four digits can hold there is no text of this form.
    if (!std::isfinite(unixSeconds) || unixSeconds < -62167219200.0 || unixSeconds > 253402300799.0) return {};
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) == nullptr) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

std::optional<Date> Date::fromIso8601(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    int offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(zone, 1, 2, offsetHours) || !readDigits(zone, 4, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59)
            return std::nullopt;
        // The offset is subtracted at the end: 14:34:56+02:00 gives 7200, and taking that away
        // leaves 12:34:56 UTC.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) || !readDigits(text, 8, 2, day) ||
        !readDigits(text, 11, 2, hour) || !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const std::time_t seconds = timegm(&fields);
    return Date::fromUnix(static_cast<double>(seconds) - offsetSeconds);
}

}  // namespace norv
