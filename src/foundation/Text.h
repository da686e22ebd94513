// Unicode operations over ICU on UTF-8 text. Invalid UTF-8 is read with replacement characters,
// never rejected with an exception.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::Text {

// Full case mappings in the root locale ("ß" upper-cases to "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// Trimming at both ends with the White_Space set without line breaks (spaces and tabs) ...
std::string trimmingWhitespace(std::string_view text);
// ... and with the white-space-and-line-break set.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Splits at each line-break character (LF, VT, FF, CR, NEL, U+2028, U+2029; CR LF is two
// breaks, giving an empty line between), keeping empty lines.
std::vector<std::string> splitLines(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// Whether the ICU regular expression finds a match anywhere in the text; none when the pattern
// does not compile.
std::optional<bool> containsMatch(std::string_view pattern, std::string_view text);

}  // namespace norv::Text
