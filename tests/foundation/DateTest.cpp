/*
 * Checks how a date, held as seconds from the start of 2001, converts to and from Unix time and
 * UTC text. Writing rounds down to a whole second and gives empty text for what four year digits
 * cannot hold. Reading accepts one strict form, with a zone that is either Z or a signed offset,
 * and refuses the rest with std::nullopt. The last test joins both directions.
 */
#include "foundation/Date.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(DateTest, ReferenceDateIsTheStartOf2001) {
    EXPECT_EQ(Date{}.iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromUnix(0).iso8601(), "1970-01-01T00:00:00Z");
    // 978307200 seconds lie between the starts of 1970 and 2001, and 12.5 is added to them.
    EXPECT_EQ(Date{12.5}.timeIntervalSince1970(), 978307212.5);
    EXPECT_LT(Date{1}, Date{2});
}

TEST(DateTest, WritesUtcWithWholeSecondsRoundingDown) {
    struct Case {
        double unixSeconds;
        const char* text;
    };
    // Rounding goes down, not towards zero: -0.5 becomes -1, the last second of 1969, where
    // cutting off the fraction would give 1970. The rows around years 0000 and 9999 hold the last
    // second that can be written and the first that cannot.
    const Case cases[] = {
        {1714566896, "2024-05-01T12:34:56Z"},
        {1714566896.999, "2024-05-01T12:34:56Z"},
        {1709164800, "2024-02-29T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {253402300800, ""},
        {-62167219201, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unixSeconds);
        EXPECT_EQ(Date::fromUnix(c.unixSeconds).iso8601(), c.text);
    }
}

TEST(DateTest, ReadsTheInternetFormWithWholeSeconds) {
    struct Case {
        const char* text;
        double unixSeconds;
    };
    // The offset is subtracted to reach UTC: 14:34:56 less two hours, and 07:04:56 plus five and a
    // half, are both 12:34:56.
    const Case cases[] = {
        {"2024-05-01T12:34:56Z", 1714566896},
        {"2024-05-01T14:34:56+02:00", 1714566896},
        {"2024-05-01T07:04:56-05:30", 1714566896},
        {"2024-05-01T12:34:56+00:00", 1714566896},
        {"2000-02-29T00:00:00Z", 951782400},
        {"1969-12-31T23:59:59Z", -1},
        {"2001-01-01T00:00:00Z", 978307200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Date> date = Date::fromIso8601(c.text);
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(date->timeIntervalSince1970(), c.unixSeconds);
    }
}

TEST(DateTest, RefusesFractionsMissingZonesAndFieldsOutOfRange) {
    // Days are checked against their month and year. 1900 divides by 100 but not by 400, so it has
    // no 29 February, while 2000 above has one. Hour 24 and second 60 are refused as well.
    const char* cases[] = {
        "",
        "2024-05-01T12:34:56",        // no zone
        "2024-05-01T12:34:56.5Z",     // a fraction
        "2024-05-01T12:34:56.000Z",
        "2024-05-01t12:34:56Z",
        "2024-05-01T12:34:56z",
        "2024-05-01 12:34:56Z",
        "2024-05-01T12:34Z",
        "2024-5-01T12:34:56Z",
        "24-05-01T12:34:56Z",
        "2024-05-01T12:34:56+0200",
        "2024-05-01T12:34:56+02",
        "2024-05-01T12:34:56+24:00",
        "2024-05-01T12:34:56+02:60",
        "2024-05-01T12:34:56 +02:00",
        "2024-05-01T12:34:56ZZ",
        " 2024-05-01T12:34:56Z",
        "2024-00-01T12:34:56Z",
        "2024-13-01T12:34:56Z",
        "2024-05-00T12:34:56Z",
        "2024-04-31T12:34:56Z",
        "2023-02-29T12:34:56Z",
        "1900-02-29T12:34:56Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:56Z",
        "2024-05-01T12:34:60Z",
        "2024-05-01T12:3a:56Z",
        "+024-05-01T12:34:56Z",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Date::fromIso8601(text), std::nullopt);
    }
}

TEST(DateTest, WrittenTextReadsBackToTheWholeSecond) {
    for (double unixSeconds : {0.0, 1.0, 951782399.0, 1714566896.75, 4102444800.0, -86400.25}) {
        SCOPED_TRACE(unixSeconds);
        const Date date = Date::fromUnix(unixSeconds);
        const std::optional<Date> read = Date::fromIso8601(date.iso8601());
        ASSERT_TRUE(read.has_value());
        // -86400.25 is written as 1969-12-30T23:59:59Z and reads back as -86401. Whole seconds of
        // this size are exact in a double, so plain equality is enough.
        EXPECT_EQ(read->timeIntervalSince1970(), std::floor(unixSeconds));
    }
}

}  // namespace
}  // namespace norv
