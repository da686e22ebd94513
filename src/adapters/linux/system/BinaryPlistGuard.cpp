/*
 * Finds the object table through the trailer in the last 32 bytes, then visits each object by its
 * table entry and tests the text ones for U+0000. Containers are not descended into, since their
 * members have table entries of their own. A field that `number` cannot read within the bytes ends
 * the check with a refusal.
 */
#include "adapters/linux/system/BinaryPlistGuard.h"

#include <cstdint>
#include <optional>

namespace norv::BinaryPlistGuard {
namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;

// A big-endian unsigned number of `size` bytes at `offset`; none when it does not fit.
std::optional<std::uint64_t> number(std::string_view bytes, std::uint64_t offset, std::uint64_t size) {
    // Compared by subtraction because `offset + size` could wrap for an offset near 2^64 taken
    // from the file.
    if (size == 0 || size > 8 || offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Whether the object at `offset` is fine: UTF-16 text without U+0000, or any other object.
bool objectIsSafe(std::string_view bytes, std::uint64_t offset) {
    const auto marker = number(bytes, offset, 1);
    if (!marker) return false;
    // The high half of the marker is the type, the low half the count: 0x63 is three UTF-16 units,
    // six bytes.
    if ((*marker >> 4) != 0x6) return true;
    std::uint64_t count = *marker & 0x0f;
    std::uint64_t start = offset + 1;
    if (count == 0x0f) {
        // The length follows as an integer object: marker 0x1N, then 2^N bytes.
        const auto lengthMarker = number(bytes, start, 1);
        if (!lengthMarker || (*lengthMarker >> 4) != 0x1 || (*lengthMarker & 0x0f) > 3) return false;
        const std::uint64_t size = std::uint64_t{1} << (*lengthMarker & 0x0f);
        const auto length = number(bytes, start + 1, size);
        if (!length) return false;
        count = *length;
        start += 1 + size;
    }
    // Halving the remaining bytes avoids doubling a count that could overflow.
    if (start > bytes.size() || count > (bytes.size() - start) / 2) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Tested by whole units: 01 00 00 41 has two adjacent zero bytes but no U+0000.
        if (bytes[start + 2 * i] == '\0' && bytes[start + 2 * i + 1] == '\0') return false;
    }
    return true;
}

}  // namespace

bool safeToParse(std::string_view bytes) {
    if (bytes.substr(0, magic.size()) != magic) return true;
    if (bytes.size() < magic.size() + trailerSize) return false;
    const std::uint64_t trailer = bytes.size() - trailerSize;
    const auto offsetSize = number(bytes, trailer + 6, 1);
    const auto objects = number(bytes, trailer + 8, 8);
    const auto table = number(bytes, trailer + 24, 8);
    if (!offsetSize || !objects || !table || *offsetSize == 0 || *offsetSize > 8) return false;
    // With the trailer at 68, the table at 60 and 2-byte offsets, at most 4 objects fit; this also
    // bounds the loop.
    if (*table > trailer || *objects > (trailer - *table) / *offsetSize) return false;
    for (std::uint64_t i = 0; i < *objects; ++i) {
        const auto offset = number(bytes, *table + i * *offsetSize, *offsetSize);
        if (!offset || *offset >= trailer || !objectIsSafe(bytes, *offset)) return false;
    }
    return true;
}

}  // namespace norv::BinaryPlistGuard
