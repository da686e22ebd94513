// Unicode operations over ICU on UTF-8 text. Invalid UTF-8 is read with replacement characters
// (U+FFFD), never rejected with an exception; the results are always well-formed UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::Text {

// Full case mappings in the root locale, the same on every machine whatever its language
// ("ß" upper-cases to "SS", "İ" lower-cases to "i" with a combining dot).
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);
// The first user-perceived character upper-cased, the rest unchanged ("é, the rest" -> "É, the
// rest"); for turning a lower-case sentence fragment into the start of a sentence.
std::string uppercasingFirstCharacter(std::string_view text);

// Trimming at both ends with the white-space set: the space separators (general category Zs)
// and the tab; line breaks stay ...
std::string trimmingWhitespace(std::string_view text);
// ... and with the white-space-and-line-break set: that set with LF, VT, FF, CR, NEL and the
// line and paragraph separators (U+2028, U+2029).
std::string trimmingWhitespaceAndNewlines(std::string_view text);
// Whether the first character is in the white-space set of trimmingWhitespace; false when empty.
bool startsWithWhitespace(std::string_view text);

// Splits at each line-break character (LF, VT, FF, CR, NEL, U+2028, U+2029; CR LF is two
// breaks, giving an empty line between), keeping empty lines: "a\n" gives "a" and "".
std::vector<std::string> splitLines(std::string_view text);

// User-perceived characters (extended grapheme clusters): "e" with a combining accent, a flag
// or a family emoji counts as one.
std::size_t characterCount(std::string_view text);

// Well-formed UTF-8 (RFC 3629): no overlong forms, surrogates, or code points past U+10FFFF.
bool isValidUtf8(std::string_view text);

// ICU regular expressions without flags. "^" and "$" anchor at the ends of the whole text, and
// "$" also matches before a line break that ends it, as ICU defines.
// Whether the pattern finds a match anywhere in the text; none when the pattern does not compile.
std::optional<bool> containsMatch(std::string_view pattern, std::string_view text);
// Whether the pattern matches the whole text from its first to its last character (a final line
// break is not skipped); none when the pattern does not compile.
std::optional<bool> matchesWhole(std::string_view pattern, std::string_view text);

}  // namespace norv::Text
