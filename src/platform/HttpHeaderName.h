// Header field names compare without regard to ASCII case (RFC 9110, section 5.1).
#pragma once

#include <algorithm>
#include <string_view>

namespace norv::HttpHeaderName {

inline bool equal(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace norv::HttpHeaderName
