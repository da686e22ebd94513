/*
 * Pins the JSON form of the status record in both directions, and the equality that the other
 * checks rest on. Reading is lenient about what is absent and strict about what is wrong: missing,
 * null and unknown keys are accepted, while one badly typed value or unknown state makes fromJson
 * return nothing. Writing leaves absent optionals out, and reading turns missing keys back into
 * absent ones, so encode, serialize and fromJson together end in an equal record.
 */
#include "tunnel/TunnelStatus.h"

#include <gtest/gtest.h>

#include "foundation/Json.h"

namespace norv {
namespace {

// Every field differs from its default, so one that is lost in reading, writing or comparing shows
// up. The fractions .25 and .5 are exact in binary, which makes comparing the times with ==
// reliable.
TunnelStatus fullRecord() {
    TunnelStatus status;
    status.nodeAddress = "203.0.113.7";
    status.serverName = "Frankfurt 2";
    status.failovers = 3;
    status.lastFailoverAt = 1714560000.25;
    status.lastReason = "probe timeout";
    status.state = TunnelStatus::State::recovering;
    status.degraded = true;
    status.updatedAt = 1714560001.5;
    return status;
}

TEST(TunnelStatusReading, MissingAndNullKeysTakeTheirDefaults) {
    TunnelStatus stuck;
    stuck.state = TunnelStatus::State::stuck;
    stuck.failovers = 2;
    stuck.degraded = true;
    stuck.updatedAt = 12.5;

    struct Case {
        const char* json;
        TunnelStatus expected;
    };
    // Null means the same as missing even for fields that are not optional: a null failovers gives
    // 0 and a null state gives healthy. The key somethingNew in the last row is ignored.
    const Case cases[] = {
        {"{}", TunnelStatus{}},
        {R"({"nodeAddress":null})", TunnelStatus{}},
        {R"({"nodeAddress":null,"serverName":null,"failovers":null,"lastFailoverAt":null,"lastReason":null,
             "state":null,"degraded":null,"updatedAt":null})",
         TunnelStatus{}},
        {R"({"state":"stuck","failovers":2,"degraded":true,"updatedAt":12.5})", stuck},
        {R"({"nodeAddress":"203.0.113.7","serverName":"Frankfurt 2","failovers":3,"lastFailoverAt":1714560000.25,
             "lastReason":"probe timeout","state":"recovering","degraded":true,"updatedAt":1714560001.5,
             "somethingNew":[1,2]})",
         fullRecord()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::optional<TunnelStatus> status = TunnelStatus::fromJson(c.json);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.expected);
    }
}

TEST(TunnelStatusReading, AnyFaultMakesTheWholeRecordUnreadable) {
    // Nothing is converted to fit: state names are case-sensitive, "2" is not a number, 1 is not
    // true, and 1.5 is not rounded. The value 18446744073709551615 is valid JSON but lies above
    // the largest signed 64-bit integer.
    const char* unreadable[] = {
        R"({"state":"lost"})",
        R"({"state":"Stuck"})",
        R"({"failovers":"2"})",
        R"({"failovers":1.5})",
        R"({"failovers":18446744073709551615})",
        R"({"degraded":1})",
        R"({"updatedAt":"0"})",
        R"({"lastFailoverAt":true})",
        R"({"nodeAddress":5})",
        R"({"serverName":{}})",
        R"({"lastReason":["x"]})",
        // A good field does not rescue the record from a bad one.
        R"({"nodeAddress":"203.0.113.7","state":"healthy","degraded":"no"})",
        "[]",
        "null",
        R"("healthy")",
        "not json",
        "",
        R"({"state":"stuck")",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TunnelStatus::fromJson(text), std::nullopt);
    }
    // Having no text at all gives the same empty result as unreadable text, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(TunnelStatus::fromJson(std::nullopt), std::nullopt);
}

TEST(TunnelStatusEquality, ComparesEveryFieldAndTellsAbsentFromPresent) {
    const TunnelStatus base = fullRecord();
    // Copies the base and applies one change, so each inequality below depends on a single field.
    auto changed = [&](auto change) {
        TunnelStatus other = base;
        change(other);
        return other;
    };
    EXPECT_EQ(base, fullRecord());
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.updatedAt += 0.5; }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.nodeAddress.reset(); }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.serverName = ""; }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.failovers = 4; }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.lastFailoverAt.reset(); }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.lastReason = "other"; }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.state = TunnelStatus::State::stuck; }));
    EXPECT_NE(base, changed([](TunnelStatus& s) { s.degraded = false; }));

    TunnelStatus absent;
    TunnelStatus empty;
    // An empty reason is a value of its own and must not compare equal to having no reason.
    empty.lastReason = "";
    EXPECT_NE(absent, empty);

    // Floating-point fields compare by value.
    TunnelStatus negativeZero;
    // Negative zero equals zero under == although the bits differ, so a bytewise comparison would
    // fail here.
    negativeZero.updatedAt = -0.0;
    EXPECT_EQ(TunnelStatus{}, negativeZero);
}

TEST(TunnelStatusWriting, LeavesAbsentOptionalsOutAndReadsBackEqual) {
    const nlohmann::json minimal = TunnelStatus{}.encode();
    EXPECT_EQ(minimal,
              (nlohmann::json{{"failovers", 0}, {"state", "healthy"}, {"degraded", false}, {"updatedAt", 0.0}}));
    // The JSON library treats 0 and 0.0 as equal, so the comparison above would not notice
    // failovers being written as a floating-point number.
    EXPECT_TRUE(minimal["failovers"].is_number_integer());

    const nlohmann::json full = fullRecord().encode();
    // Four keys are always written and four come from optionals, which are all set in this record.
    EXPECT_EQ(full.size(), 8u);
    EXPECT_EQ(full["state"], "recovering");
    EXPECT_EQ(TunnelStatus::fromJson(json::serialize(full)), fullRecord());

    // The two records above cover healthy and recovering only in part of the trip; here each state
    // goes out as text and back, so writer and reader must agree on its spelling.
    for (TunnelStatus::State state : {TunnelStatus::State::healthy, TunnelStatus::State::recovering,
                                      TunnelStatus::State::stuck}) {
        TunnelStatus status;
        status.state = state;
        EXPECT_EQ(TunnelStatus::fromJson(json::serialize(status.encode())), status);
    }
}

}  // namespace
}  // namespace norv
