/*
 * Converts bytes to Base64 text in two alphabets that share one encoder, and reads the standard
 * form back through a lookup table built at compile time.
 */
#include "foundation/Base64.h"

#include <array>

namespace norv::Base64 {
namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(ByteView bytes, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of three: 16 bytes reserve 24 characters, a little more than the
    // 22 used without padding.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit numbers: 77, 97, 110 give 19, 22, 5, 46, written "TWFu".
        std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte needs two characters, the second filled with zero bits: 77 gives "TQ", or
    // "TQ==" with padding.
    if (rest == 1) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Characters outside the standard alphabet map to -1, "=" among them, so a pad in the middle of
// the text is refused.
constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    for (int& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(standardAlphabet[i])] = i;
    return table;
}
constexpr std::array<int, 256> decodeTable = makeDecodeTable();

}  // namespace

std::string encode(ByteView bytes) { return encodeWith(bytes, standardAlphabet, true); }

std::string encodeURLSafe(ByteView bytes) { return encodeWith(bytes, urlSafeAlphabet, false); }

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // At most two pads are taken off; in "A===" the remaining "=" reaches the table and fails.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t dataLength = text.size() - padding;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;  // only the low bits not yet written out matter
    int bits = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        const int value = decodeTable[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        // The mask keeps the accumulator small on long input; at most 14 bits are pending here, so
        // none are lost.
        accumulator = ((accumulator << 6) | static_cast<std::uint32_t>(value)) & 0xFFFF;
        bits += 6;
        // For "QQ==" the two values 16 and 16 make 12 bits: the top eight give 65, and the four
        // left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace norv::Base64
