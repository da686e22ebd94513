/*
 * Makes text fit for a log line by walking it one UTF-8 sequence at a time, escaping control
 * characters and malformed bytes and copying the rest. Each piece is measured in its escaped form
 * against the limit before it is added, so the output stops between pieces.
 */
#include "foundation/LogText.h"

#include <cstdint>
#include <cstdio>

namespace norv::LogText {
namespace {

// The length of the well-formed UTF-8 sequence at `i` and its code point; 0 when there is none.
std::size_t sequenceAt(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        // The mask keeps the lead byte's payload bits, and each continuation byte adds six: c3 a9
        // gives 3, then 3 << 6 | 0x29 = 0xe9. The minimum is the smallest code point that needs
        // this length.
        length = 2, codePoint = lead & 0x1f, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, codePoint = lead & 0x0f, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        codePoint = codePoint << 6 | (byte(i + k) & 0x3f);
    }
    // Refuses what the bit pattern alone lets through: overlong forms (e0 80 80 gives 0, below
    // 0x800), surrogates and values past U+10FFFF (f4 90 80 80).
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

std::string hexByte(unsigned char value) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", value);
    return text;
}

}  // namespace

std::string outside(std::string_view text, std::size_t limit) {
    std::string result;
    result.reserve(text.size() < limit ? text.size() : limit);
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(text, i, codePoint);
        std::string escaped;
        if (length == 0) {
            escaped = hexByte(static_cast<unsigned char>(text[i]));
        } else if (codePoint == '\n') {
            escaped = "\\n";
        } else if (codePoint == '\r') {
            escaped = "\\r";
        } else if (codePoint == '\t') {
            escaped = "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7f) {
            escaped = hexByte(static_cast<unsigned char>(codePoint));
        } else if ((codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x2028 || codePoint == 0x2029) {
            char unit[16];
            std::snprintf(unit, sizeof unit, "\\u{%04x}", static_cast<unsigned>(codePoint));
            escaped = unit;
        } else {
            escaped = text.substr(i, length);
        }
        // The cut mark comes on top of the limit. With limit 4, "abc" and a line feed would need 5
        // bytes, so the result is "abc" and the mark.
        if (result.size() + escaped.size() > limit) {
            return result + "\u2026[cut: " + std::to_string(text.size()) + " bytes]";
        }
        result += escaped;
        // After a malformed byte only that byte is skipped, so a valid character right behind it
        // is still read: c3 41 gives \xc3 and then A.
        i += length == 0 ? 1 : length;
    }
    return result;
}

}  // namespace norv::LogText
