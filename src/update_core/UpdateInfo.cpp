/*
 * Turns the dotted minimum system version into three integers and lets the caller's query compare
 * them with the running system.
 */
#include "update_core/UpdateInfo.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace norv {
namespace {

// A piece reads as an integer with an optional sign, as the platform's integer reading does.
std::optional<int> integerValue(std::string_view piece) {
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        // std::from_chars reads a minus but no plus, so the plus is stripped above; without this
        // test "+-5" would read as -5.
        if (piece.starts_with('-')) return std::nullopt;
    }
    int value = 0;
    const char* end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    if (piece.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

bool UpdateInfo::runsOnThisMac(const SystemVersionQuery& isOperatingSystemAtLeast) const {
    if (!minimumSystemVersion) return true;
    std::vector<int> numbers;
    std::string_view rest = *minimumSystemVersion;
    while (true) {
        const std::size_t dot = rest.find('.');
        if (std::optional<int> number = integerValue(rest.substr(0, dot))) numbers.push_back(*number);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Padding makes the three indexes below valid: "14.2" gives 14, 2 and 0. A longer list keeps
    // its length and the numbers after the third are ignored.
    numbers.resize(std::max<std::size_t>(numbers.size(), 3), 0);
    return isOperatingSystemAtLeast(OperatingSystemVersion{numbers[0], numbers[1], numbers[2]});
}

}  // namespace norv
