#include "foundation/Text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {
namespace {

struct Mapping {
    std::string text;
    std::string expected;
};

TEST(TextTest, CaseMappingsAreFullAndIndependentOfTheLanguage) {
    const Mapping upper[] = {
        {"v2ray", "V2RAY"},
        {"WireGuard", "WIREGUARD"},
        {"stra\xC3\x9F" "e", "STRASSE"},              // ß
        {"\xEF\xAC\x81" "le", "FILE"},               // the ﬁ ligature
        {"istanbul", "ISTANBUL"},                    // no Turkish dotted I
        {"\xC5\x89", "\xCA\xBCN"},                   // ŉ
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été
        {"", ""},
        {"a\xFF" "b", "A\xEF\xBF\xBD" "B"},          // invalid UTF-8 reads as U+FFFD
    };
    for (const Mapping& c : upper) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::uppercased(c.text), c.expected);
    }
    const Mapping lower[] = {
        {"HTTPS", "https"},
        {"App.Example.COM", "app.example.com"},
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},            // ÀÉ
        {"\xC4\xB0", "i\xCC\x87"},                           // İ: i and a combining dot
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
    };
    for (const Mapping& c : lower) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::lowercased(c.text), c.expected);
    }
}

TEST(TextTest, UppercasingFirstCharacterLeavesTheRest) {
    const Mapping cases[] = {
        {"checksum mismatch: expected x", "Checksum mismatch: expected x"},
        {"already Upper", "Already Upper"},
        {"\xC3\x9F" "x", "SSx"},                // ß
        {"e\xCC\x81t\xC3\xA9", "E\xCC\x81t\xC3\xA9"},  // e and a combining accent stay one character
        {"1 file", "1 file"},
        {"a", "A"},
        {"", ""},
    };
    for (const Mapping& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::uppercasingFirstCharacter(c.text), c.expected);
    }
}

TEST(TextTest, TrimmingUsesTheTwoWhiteSpaceSets) {
    struct Case {
        std::string text;
        std::string whitespace;
        std::string whitespaceAndNewlines;
    };
    const Case cases[] = {
        {" \t a b \t ", "a b", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x", "x"},            // no-break space, ideographic space
        {"\xE2\x80\x82x\xE2\x80\xAF", "x", "x"},        // en space, narrow no-break space
        {"\nx\r", "\nx\r", "x"},
        {"\r\n\t x \xE2\x80\xA9\xC2\x85", "\r\n\t x \xE2\x80\xA9\xC2\x85", "x"},  // U+2029, NEL
        {"\x0B" "x\x0C", "\x0B" "x\x0C", "x"},
        {"\xE2\x80\xA8x", "\xE2\x80\xA8x", "x"},        // U+2028
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space
        {" \t\n ", "\n", ""},
        {"", "", ""},
        {"a", "a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::trimmingWhitespace(c.text), c.whitespace);
        EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines);
    }
}

TEST(TextTest, StartsWithWhitespaceLooksAtTheFirstCharacterOnly) {
    EXPECT_TRUE(Text::startsWithWhitespace(" - url: x"));
    EXPECT_TRUE(Text::startsWithWhitespace("\tsize: 1"));
    EXPECT_TRUE(Text::startsWithWhitespace("\xC2\xA0x"));
    EXPECT_FALSE(Text::startsWithWhitespace("version: 2.0.8 "));
    EXPECT_FALSE(Text::startsWithWhitespace("\xC3\xA4 "));
    EXPECT_FALSE(Text::startsWithWhitespace("\nx"));
    EXPECT_FALSE(Text::startsWithWhitespace(""));
}

TEST(TextTest, SplitLinesBreaksAtEveryLineBreakCharacter) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}},
        {"", {""}},
        {"\n", {"", ""}},
        {"a\x0B" "b\x0C" "c\rd", {"a", "b", "c", "d"}},
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
        {"a\tb c\xC2\xA0" "d", {"a\tb c\xC2\xA0" "d"}},
        {"version: 2.0.8\nfiles:\n  - url: x.zip\n", {"version: 2.0.8", "files:", "  - url: x.zip", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::splitLines(c.text), c.lines);
    }
}

TEST(TextTest, CharacterCountCountsWhatTheUserSees) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xBC", 1},                                                    // ü
        {"u\xCC\x88", 1},                                                   // u and a combining diaeresis
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},                            // a flag
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // a family
        {"\r\n", 1},
        {"\xED\x95\x9C\xEA\xB8\x80", 2},                                    // 한글
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::characterCount(c.text), c.count);
    }
    // Sixteen flags are sixteen characters though they are 128 bytes.
    std::string flags;
    for (int i = 0; i < 16; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    EXPECT_EQ(Text::characterCount(flags), 16u);
}

TEST(TextTest, IsValidUtf8RefusesIllFormedSequences) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xFF", false},
        {"\xC3", false},              // cut short
        {"\xE2\x82", false},
        {"\x80", false},              // a lone continuation byte
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"ok\xC3(", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::isValidUtf8(c.text), c.valid);
    }
}

TEST(TextTest, AnchoredPatternsSearchTheWholeText) {
    const std::string fileName = R"(^NORV-[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?-arm64-mac\.zip$)";
    const std::string systemVersion = R"(^[0-9]{1,4}(\.[0-9]{1,4}){0,2}$)";
    struct Case {
        const std::string& pattern;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {fileName, "NORV-2.0.8-arm64-mac.zip", true},
        {fileName, "NORV-2.0.8-beta.1-arm64-mac.zip", true},
        {fileName, "norv-2.0.8-arm64-mac.zip", false},
        {fileName, "NORV-2.0.8.1-arm64-mac.zip", false},
        {fileName, "dir/NORV-2.0.8-arm64-mac.zip", false},
        {fileName, "https://h/NORV-2.0.8-arm64-mac.zip", false},
        {fileName, "NORV-2.0.8-arm64-mac.zip.sig", false},
        {systemVersion, "13", true},
        {systemVersion, "13.0", true},
        {systemVersion, "13.0.1", true},
        {systemVersion, "13.0.0.1", false},
        {systemVersion, "13.x", false},
        {systemVersion, "12345", false},
        {systemVersion, "", false},
        {"b", "abc", true},
        {"^b", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.text);
        EXPECT_EQ(Text::containsMatch(c.pattern, c.text), c.found);
    }
}

TEST(TextTest, WholeMatchDiffersFromSearchOnlyAtAFinalLineBreak) {
    const std::string email = R"(^[^@\s]+@[^@\s]+\.[^@\s.]+$)";
    struct Case {
        std::string text;
        bool search;
        bool whole;
    };
    const Case cases[] = {
        {"ann@example.com", true, true},
        {"ann@example.com\n", true, false},  // "$" matches before a final line break
        {"ann@example", false, false},
        {"ann@@example.com", false, false},
        {"ann @example.com", false, false},
        {"ann@example.com.", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::containsMatch(email, c.text), c.search);
        EXPECT_EQ(Text::matchesWhole(email, c.text), c.whole);
    }
    EXPECT_EQ(Text::matchesWhole("b", "abc"), false);
    EXPECT_EQ(Text::matchesWhole("a.c", "abc"), true);
}

TEST(TextTest, PatternsThatDoNotCompileGiveNone) {
    for (const char* pattern : {"(", "[a-", "a{2,1}", "\\", "*"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(Text::containsMatch(pattern, "a"), std::nullopt);
        EXPECT_EQ(Text::matchesWhole(pattern, "a"), std::nullopt);
    }
}

TEST(TextTest, InvalidUtf8IsReadWithReplacementCharacters) {
    const std::string bad = "\xFF\xFE" "a\xC3";
    EXPECT_EQ(Text::lowercased(bad), "\xEF\xBF\xBD\xEF\xBF\xBD" "a\xEF\xBF\xBD");
    EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(" " + bad + " "), Text::lowercased(bad));
    EXPECT_EQ(Text::splitLines(bad + "\n").size(), 2u);
    EXPECT_EQ(Text::characterCount(bad), 4u);
    EXPECT_EQ(Text::containsMatch("a", bad), true);
    EXPECT_EQ(Text::containsMatch("\xFF", "a"), false);
    EXPECT_TRUE(Text::isValidUtf8(Text::uppercasingFirstCharacter(bad)));
}

}  // namespace
}  // namespace norv
