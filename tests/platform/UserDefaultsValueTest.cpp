/*
 * Stores one value with each setter and then tries every getter on every key, comparing the
 * outcome with a table of the keys each getter may read. Seven getters over seven keys give 49
 * checks, of which 8 expect a value. The store is in memory, so nothing persists between runs.
 */
#include "platform/UserDefaultsValue.h"

#include <gtest/gtest.h>

#include <string>

#include "support/InMemoryUserDefaults.h"

namespace norv {
namespace {

// What each getter gives for a value stored with each setter: only its own type, except that a
// number reads an integer.
TEST(UserDefaultsValue, GettersReadOnlyTheirOwnTypeButNumberReadsIntegers) {
    InMemoryUserDefaults defaults;
    // A text that looks like a number, yet the number, integer and boolean getters must all refuse
    // it.
    defaults.setString("text", "1");
    defaults.setBoolean("flag", true);
    defaults.setNumber("number", 2.5);
    defaults.setInteger("integer", -7);
    defaults.setDate("date", Date{100});
    defaults.setData("data", asBytes("x"));
    defaults.setStringList("list", {"a"});

    const std::vector<std::string> keys = {"text", "flag", "number", "integer", "date", "data", "list"};
    struct Row {
        std::string getter;
        std::function<bool(const std::string&)> reads;
        std::vector<std::string> readable;
    };
    // The getters only report whether a value came back, which lets results of different types
    // share one table.
    const std::vector<Row> rows = {
        {"string", [&](auto& k) { return defaults.string(k).has_value(); }, {"text"}},
        {"boolean", [&](auto& k) { return defaults.boolean(k).has_value(); }, {"flag"}},
        {"number", [&](auto& k) { return defaults.number(k).has_value(); }, {"number", "integer"}},
        {"integer", [&](auto& k) { return defaults.integer(k).has_value(); }, {"integer"}},
        {"date", [&](auto& k) { return defaults.date(k).has_value(); }, {"date"}},
        {"data", [&](auto& k) { return defaults.data(k).has_value(); }, {"data"}},
        {"stringList", [&](auto& k) { return defaults.stringList(k).has_value(); }, {"list"}},
    };
    for (const auto& row : rows) {
        for (const auto& key : keys) {
            // A key missing from the row's list must read as empty, so unwanted conversions fail
            // as well as lost values.
            const bool expected = std::find(row.readable.begin(), row.readable.end(), key) != row.readable.end();
            EXPECT_EQ(row.reads(key), expected) << row.getter << " of " << key;
        }
    }
    // The table checks presence only, so the converted value is compared here.
    EXPECT_EQ(defaults.number("integer"), -7.0);
    EXPECT_FALSE(defaults.string("missing"));
}

}  // namespace
}  // namespace norv
