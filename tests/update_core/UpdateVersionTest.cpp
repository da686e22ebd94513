/*
 * Checks how version texts are parsed, printed, compared and hashed. Parsing splits a text into
 * numeric components and an optional pre-release label, and the remaining tests build on those two
 * parts. Comparison goes by meaning and not by spelling, so differently written texts can be
 * equal, and equal versions must share a hash to work in an unordered set.
 */
#include "update_core/UpdateVersion.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace norv {
namespace {

// A text that does not parse is recorded as a failure, and version 0 is returned so that the test
// can run on to its other cases.
UpdateVersion version(std::string_view text) {
    std::optional<UpdateVersion> parsed = UpdateVersion::parse(text);
    if (!parsed) ADD_FAILURE() << "does not parse: " << text;
    return parsed.value_or(*UpdateVersion::parse("0"));
}

// The components are expected as written, without added or removed zeros at the end.
struct ReadCase {
    std::string_view text;
    std::vector<std::int64_t> components;
    std::optional<std::string> label;
};

TEST(UpdateVersionTest, ReadsComponentsAndLabel) {
    // White space around the text is trimmed and everything from the plus sign on is dropped. The
    // label starts after the first hyphen, so 1.0.0-rc-1 has the label rc-1.
    const ReadCase cases[] = {
        {" 1.2.3\n", {1, 2, 3}, std::nullopt},
        {"\t2\r\n", {2}, std::nullopt},
        {"1.2.3+456", {1, 2, 3}, std::nullopt},
        {"1.2.3+build-7", {1, 2, 3}, std::nullopt},
        {"1.2.3-beta+exp.sha", {1, 2, 3}, "beta"},
        {"1.2.3-rc.1", {1, 2, 3}, "rc.1"},
        {"1.0.0-rc-1", {1, 0, 0}, "rc-1"},
        {"1.0.0-a..b", {1, 0, 0}, "a..b"},
        {"01.2", {1, 2}, std::nullopt},
        {"1.2.3.4", {1, 2, 3, 4}, std::nullopt},
        {"999999999.0.0.1", {999999999, 0, 0, 1}, std::nullopt},
        {"000000001", {1}, std::nullopt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<UpdateVersion> parsed = UpdateVersion::parse(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->components(), c.components);
        EXPECT_EQ(parsed->preRelease(), c.label);
    }
}

TEST(UpdateVersionTest, RefusesMalformedTexts) {
    // A version has at most four components of at most nine digits: 999999999 is read above,
    // 1234567890 is refused here. In the case ending in a hyphen and a line break, trimming leaves
    // an empty label, which is refused too.
    const std::string_view cases[] = {
        "", " \n\t", "1.2.3-", "1.2.3-rc_1", "1.2.3-r\xC3\xA9", "1.2.3-rc 1", "1..2", ".1", "1.", "v1.2",
        "1.2.3.4.5", "1234567890", "1.2.a", "+1", "-1", "-", "1.-2", "1.2 .3", "\xEF\xBC\x91.2",  // fullwidth 1
        "1.2.3-\n", "1.+2",
    };
    for (std::string_view text : cases) EXPECT_FALSE(UpdateVersion::parse(text).has_value()) << text;
}

TEST(UpdateVersionTest, TextFormKeepsComponentCountAndDropsLeadingZeros) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"01.2.0-rc.1", "1.2.0-rc.1"}, {"1.2", "1.2"}, {"01.02", "1.2"}, {" 3+meta", "3"}, {"1.0.0-a..b", "1.0.0-a..b"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(version(text).description(), expected) << text;
}

// Each version ranks strictly below the next.
TEST(UpdateVersionTest, OrdersLikeSemanticVersioningWithItsDifferences) {
    // Components compare as numbers, so 1.9 comes before 1.10, and so do numeric label parts, so
    // beta.2 comes before beta.11. Numeric parts rank below text ones, a minus sign makes a part
    // negative, and a label of only dots ranks lowest because its empty parts do not count.
    const std::vector<std::vector<std::string_view>> chains = {
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        {"1.9", "1.10", "2"},
        {"1.99.99.99", "2"},
        {"1.0.0-x.-2", "1.0.0-x.-1", "1.0.0-x.0", "1.0.0-x.a"},
        // Too many digits for 64 bits: compared as text, so above every number and by bytes.
        {"1.0.0-9", "1.0.0-10000000000000000000", "1.0.0-9999999999999999999a"},
        {"1.0.0-.", "1.0.0-0", "1.0.0-0.a", "1.0.0-A", "1.0.0-a", "1.0.0-ab"},
    };
    for (const auto& chain : chains) {
        // Compares neighbours only, but with every operator, so that none of them can disagree
        // with the others.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            const UpdateVersion lower = version(chain[i]);
            const UpdateVersion higher = version(chain[i + 1]);
            SCOPED_TRACE(std::string(chain[i]) + " < " + std::string(chain[i + 1]));
            EXPECT_TRUE(lower < higher);
            EXPECT_TRUE(lower <= higher);
            EXPECT_TRUE(higher > lower);
            EXPECT_TRUE(higher >= lower);
            EXPECT_FALSE(higher < lower);
            EXPECT_FALSE(lower == higher);
            EXPECT_TRUE(lower != higher);
        }
    }
}

TEST(UpdateVersionTest, EqualVersionsHashAlike) {
    // Missing components count as zero, and leading zeros, build data and empty label parts make
    // no difference. A part written as -0 equals 0.
    const std::vector<std::vector<std::string_view>> groups = {
        {"1.2", "1.2.0", "1.2.0.0", "01.02+build"},
        {"1.0.0-rc.01", "1.0.0-rc.1", "1.0.0-rc.0001"},
        {"1.0.0-a..b", "1.0.0-a.b", "1.0.0-.a.b."},
        {"1.0.0-x.-0", "1.0.0-x.0"},
        {"1.0.0-.", "1.0.0-.."},
    };
    for (const auto& group : groups) {
        for (std::string_view text : group) {
            SCOPED_TRACE(std::string(group.front()) + " and " + std::string(text));
            const UpdateVersion a = version(group.front());
            const UpdateVersion b = version(text);
            EXPECT_TRUE(a == b);
            EXPECT_TRUE(a <= b && a >= b);
            EXPECT_FALSE(a < b || a > b);
            EXPECT_EQ(a.hash(), b.hash());
        }
    }
    // All the texts go into one set, which must end with one entry for each group: equal texts
    // merge and the groups stay apart.
    std::unordered_set<UpdateVersion> set;
    for (const auto& group : groups)
        for (std::string_view text : group) set.insert(version(text));
    EXPECT_EQ(set.size(), groups.size());
}

TEST(UpdateVersionTest, DifferentVersionsUsuallyHashApart) {
    // Not a guarantee of hashing, but a hash that ignored the label or a component would fail.
    const std::string_view texts[] = {"1.2.3", "1.2.4", "1.3.3", "1.2.3-rc.1", "1.2.3-rc.2", "1.2.3-rc1",
                                      "1.2.3-1", "1.2.3-a", "1.2.3.1", "1.2.3-rc.1.0"};
    std::unordered_set<std::size_t> hashes;
    for (std::string_view text : texts) hashes.insert(version(text).hash());
    EXPECT_EQ(hashes.size(), std::size(texts));
}

}  // namespace
}  // namespace norv
