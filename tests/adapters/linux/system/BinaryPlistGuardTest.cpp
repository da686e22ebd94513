/*
 * Checks which bytes the guard lets through to the property list parser, and that the parser
 * returns null for the ones it refuses. The small builders put binary lists together byte by byte:
 * the objects, then the offset table, then the trailer, so a test can place a U+0000 in a text or
 * damage an offset at a known position. A table of cases runs through both the guard and the
 * parser.
 */
#include "adapters/linux/system/BinaryPlistGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/linux/system/PlistNode.h"

namespace norv {
namespace {

// A binary property list of these objects (the first is the top), with one-byte references and
// two-byte offsets.
std::string binaryPlist(const std::vector<std::string>& objects) {
    // The header takes 8 bytes, so the first object starts at offset 8.
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        bytes += object;
    }
    const std::size_t table = bytes.size();
    // Each offset is written high byte first: 15 becomes 00 0f.
    for (const auto offset : offsets) bytes += {static_cast<char>(offset >> 8), static_cast<char>(offset & 0xff)};
    // The 32-byte trailer starts with six zero bytes, the offset size 2 and the reference size 1.
    // The loop adds three big-endian 64-bit numbers: the object count, the top object's index 0
    // and the position of the offset table.
    bytes += std::string(6, '\0') + "\x02\x01";
    for (const std::size_t value : {objects.size(), std::size_t{0}, table}) {
        for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    }
    return bytes;
}

// A dictionary of one entry whose key and value are these objects.
std::string dictionaryOf(const std::string& key, const std::string& value) {
    // d1 marks a dictionary of one pair; 01 and 02 refer to the key and the value by their index
    // in the list.
    return binaryPlist({std::string("\xd1\x01\x02", 3), key, value});
}

// The length counts UTF-16 units, not bytes. Below 15 it sits in the marker's low half; from 15 on
// an integer object follows, so 17 units begin 6f 10 11.
std::string utf16(const std::u16string& text) {
    std::string bytes = text.size() < 15 ? std::string(1, static_cast<char>(0x60 | text.size()))
                                         : std::string("\x6f\x10", 2) + static_cast<char>(text.size());
    for (const char16_t unit : text) bytes += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xff)};
    return bytes;
}

// The damaged offset is the third one, at byte 19: 00 0d becomes 7f 0d, or 32525 in a list of 53
// bytes. The texts holding U+0000 are built with an explicit length, since a plain literal would
// end at the zero.
TEST(BinaryPlistGuardTest, RefusesUtf16TextWithUPlus0000AndTablesOutsideTheBytes) {
    const std::string ascii = "\x51k";
    const std::string value = "\x51v";
    struct Case {
        const char* name;
        std::string bytes;
        bool safe;
    };
    // Offsets: the table follows the three objects, at byte 15.
    const std::vector<Case> cases{
        {"XML", "<plist version=\"1.0\"><dict/></plist>", true},
        {"ASCII key", dictionaryOf(ascii, value), true},
        {"UTF-16 key", dictionaryOf(utf16(u"Zürich"), value), true},
        {"UTF-16 key with U+0000", dictionaryOf(utf16(std::u16string(u"A\0", 2)), value), false},
        {"UTF-16 value with U+0000", dictionaryOf(ascii, utf16(std::u16string(u"\0B", 2))), false},
        {"long UTF-16 key with U+0000", dictionaryOf(utf16(std::u16string(u"0123456789abcdef\0", 17)), value), false},
        {"offset past the end", binaryPlist({std::string("\xd1\x01\x02", 3), ascii, value}).replace(19, 1, "\x7f"), false},
        {"cut short", dictionaryOf(ascii, value).substr(0, 30), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BinaryPlistGuard::safeToParse(c.bytes), c.safe) << c.name;
        if (!c.safe) {
            EXPECT_EQ(Plists::parse(c.bytes), nullptr) << c.name;
        }
    }
    // Shows that the refusals come from the zero and not from UTF-16 as such.
    EXPECT_NE(Plists::parse(dictionaryOf(utf16(u"Zürich"), value)), nullptr);
}

}  // namespace
}  // namespace norv
