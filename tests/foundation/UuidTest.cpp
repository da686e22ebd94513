/*
 * Exercises Uuid both as text and as raw bytes. Random values are judged by their format bits and
 * by a round trip through parse, fixed strings by the printed text and chosen bytes, and malformed
 * strings by the empty optional that parse returns. The cases share no state, so each can run
 * alone.
 */
#include "foundation/Uuid.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace norv {
namespace {

// 8-4-4-4-12 upper-case hexadecimal digits, the version digit 4 and the variant digit 8 to B.
bool isUpperCaseVersionFourText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // The groups start at 0, 9, 14, 19 and 24, so index 14 is the version digit and index 19 the
    // variant digit. The length check at the top keeps both reads in range.
    return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

TEST(UuidTest, RandomIsVersionFourInUpperCaseText) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        const std::string text = uuid.uuidString();
        SCOPED_TRACE(text);
        EXPECT_TRUE(isUpperCaseVersionFourText(text));
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        // The mask keeps the top two bits of byte 8. They must be 10, which is what limits the
        // printed digit to 8, 9, A or B.
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        EXPECT_EQ(Uuid::parse(text), uuid);
        seen.insert(text);
    }
    // A repeated value would leave the set smaller than the number of rounds.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, ParseReadsEitherLetterCaseAndWritesUpperCase) {
    const std::optional<Uuid> lower = Uuid::parse("0123abcd-ef01-4a2b-9c3d-00ff10203040");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->uuidString(), "0123ABCD-EF01-4A2B-9C3D-00FF10203040");
    EXPECT_EQ(lower->bytes()[0], 0x01);
    EXPECT_EQ(lower->bytes()[15], 0x40);
    EXPECT_EQ(Uuid::parse("0123ABCD-EF01-4A2B-9C3D-00FF10203040"), lower);
    EXPECT_EQ(Uuid::parse("0123AbCd-eF01-4a2B-9c3D-00fF10203040"), lower);
    // The version digit here is 0, so parse checks the form of the text but not its version or
    // variant.
    EXPECT_EQ(Uuid::parse("00000000-0000-0000-0000-000000000000")->uuidString(),
              "00000000-0000-0000-0000-000000000000");
}

TEST(UuidTest, ParseRefusesOtherForms) {
    const char* cases[] = {
        "",
        "0123ABCD-EF01-4A2B-9C3D-00FF1020304",     // 35 characters
        "0123ABCD-EF01-4A2B-9C3D-00FF102030405",   // 37 characters
        "0123ABCDEF014A2B9C3D00FF10203040",        // no hyphens
        "0123ABCD-EF01-4A2B-9C3D00FF-10203040",    // hyphen misplaced
        "0123ABC-DEF01-4A2B-9C3D-00FF10203040",
        "0123ABCD-EF01-4A2B-9C3D-00FF1020304G",    // not hexadecimal
        "{0123ABCD-EF01-4A2B-9C3D-00FF10203040}",
        " 0123ABCD-EF01-4A2B-9C3D-00FF1020304",
        "0123ABCD-EF01-4A2B-9C3D-00FF1020304 ",
        "0123ABCD+EF01-4A2B-9C3D-00FF10203040",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uuid::parse(text), std::nullopt);
    }
}

}  // namespace
}  // namespace norv
