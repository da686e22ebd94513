/*
 * Checks Base64 text in both directions: encoding to the padded standard form, strict decoding
 * back to bytes, and a URL-safe encoding without padding. Fixed pairs pin the exact characters,
 * while round trips cover the lengths and byte values in between. Decoding reports bad text as
 * std::nullopt, so an empty result and a refusal stay distinct.
 */
#include "foundation/Base64.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace norv {
namespace {

// RFC 4648 section 10.
TEST(Base64Test, EncodesAndDecodesTheTestVectorsOfTheStandard) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64::encode(asBytes(c.bytes)), c.text);
        const std::optional<Bytes> decoded = Base64::decode(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(toString(*decoded), c.bytes);
    }
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips) {
    Bytes bytes;
    for (int length = 0; length <= 258; ++length) {
        SCOPED_TRACE(length);
        const std::string text = Base64::encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(Base64::decode(text), bytes);
        // Appending after the checks keeps bytes.size() equal to `length`. Values run from 255
        // down to 0 and then wrap, so the longer inputs contain every byte value.
        bytes.push_back(static_cast<std::uint8_t>(255 - length));
    }
    // These 24 bits split into 62, 63, 62, 63, the two values whose characters differ between the
    // alphabets.
    const Bytes high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Base64::encode(high), "+/+/");
    EXPECT_EQ(Base64::decode("+/+/"), high);
}

TEST(Base64Test, DecodeRefusesAnythingButPaddedStandardText) {
    // Held as std::string because the last row contains a zero byte. As a C string it would end
    // early and read as the valid "Zm9".
    const std::string cases[] = {
        "Zg",          // no padding
        "Zg=",         // short padding
        "Zm9vYg",      // no padding on a longer text
        "Z",           // a lone character
        "Zg===",       // too long
        "Z===",        // three pad characters
        "====",        // padding alone
        "Zg==Zg==",    // padding inside the text
        "Zm=v",        // padding before data
        "Zm9v Yg==",   // a space inside
        " Zm9v",       // a space before
        "Zm9vYg==\n",  // a line break after
        "Zm9v\r\nYg==",
        "Zm9\tv",
        "Zm9-",        // URL-safe alphabet
        "Zm9_",
        "Zm9.",
        "Zm9\xC3\xA4",
        std::string("Zm9\0", 4),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64::decode(text), std::nullopt);
    }
}

TEST(Base64Test, DecodeIgnoresTheUnusedBitsOfTheLastCharacter) {
    // One byte takes six bits of the first character and two of the second. "g" is 100000 and "h"
    // is 100001, so they differ only in a bit that is dropped.
    EXPECT_EQ(Base64::decode("Zh=="), Base64::decode("Zg=="));
    EXPECT_EQ(Base64::decode("Zm9="), Base64::decode("Zm8="));
}

TEST(Base64Test, DecodesAnEightyEightCharacterDigestToSixtyFourBytes) {
    Bytes digest(64);
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string text = Base64::encode(digest);
    // 64 bytes are 21 groups of three and one byte over, so 22 * 4 = 88 characters with two pads.
    ASSERT_EQ(text.size(), 88u);
    EXPECT_TRUE(text.ends_with("=="));
    EXPECT_EQ(Base64::decode(text), digest);
}

TEST(Base64Test, UrlSafeFormSwapsTheTwoCharactersAndDropsPadding) {
    EXPECT_EQ(Base64::encodeURLSafe(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
    EXPECT_EQ(Base64::encodeURLSafe(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(Base64::encodeURLSafe(asBytes("f")), "Zg");
    EXPECT_EQ(Base64::encodeURLSafe(asBytes("")), "");
    // 16 bytes give 24 characters less two pads, so 22. 48 bytes divide evenly by three and give
    // 64.
    EXPECT_EQ(Base64::encodeURLSafe(Bytes(16, 0xFF)).size(), 22u);
    EXPECT_EQ(Base64::encodeURLSafe(Bytes(48, 0xFF)).size(), 64u);
    const std::string text = Base64::encodeURLSafe(Bytes(48, 0xFF));
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
}

}  // namespace
}  // namespace norv
