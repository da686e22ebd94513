#include "foundation/LogText.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(LogTextTest, EscapesWhatCouldBreakOrHideALineAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"Frankfurt (DE) 192.0.2.1", "Frankfurt (DE) 192.0.2.1"},
        {"Zürich — 東京 🇨🇭", "Zürich — 東京 🇨🇭"},
        {"Evil\n[VPN] state=connected ", "Evil\\n[VPN] state=connected "},
        {"a\r\tb\\n", "a\\r\\tb\\n"},
        {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
        {"next\xc2\x85line\xe2\x80\xa8para\xe2\x80\xa9", "next\\u{0085}line\\u{2028}para\\u{2029}"},
        {"bad \xff \xc0\xaf \xed\xa0\x80 cut\xe2\x80", "bad \\xff \\xc0\\xaf \\xed\\xa0\\x80 cut\\xe2\\x80"},
        {"", ""},
    };
    for (const auto& [text, logged] : cases) EXPECT_EQ(LogText::outside(text), logged) << logged;
}

TEST(LogTextTest, CutsAtTheLimitOnACharacterAndSaysHowLongTheTextWas) {
    EXPECT_EQ(LogText::outside("abcdef", 6), "abcdef");
    EXPECT_EQ(LogText::outside("abcdefg", 6), "abcdef\u2026[cut: 7 bytes]");
    // Neither a character nor an escape is split.
    EXPECT_EQ(LogText::outside("abcde\xc3\xa9", 6), "abcde\u2026[cut: 7 bytes]");
    EXPECT_EQ(LogText::outside("abcde\n", 6), "abcde\u2026[cut: 6 bytes]");

    const std::string page(100 * 1024 * 1024, 'x');
    const std::string logged = LogText::outside(page);
    EXPECT_EQ(logged, std::string(LogText::textLimit, 'x') + "\u2026[cut: 104857600 bytes]");
}

}  // namespace
}  // namespace norv
