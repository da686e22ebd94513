/*
 * Provides Unicode-aware text operations on UTF-8 strings through ICU. Apart from the UTF-8 check,
 * which reads the raw bytes, the functions convert to ICU's UTF-16 string, work there, and convert
 * any text result back. Positions are therefore UTF-16 units, and loops step by whole code points
 * so that surrogate pairs are not split. Case mapping uses the root locale, so results do not vary
 * with the user's language. The only shared state is two whitespace sets, built on first use.
 */
#include "foundation/Text.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>
#include <unicode/utf8.h>

namespace norv::Text {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    // ICU takes the length as int32_t; longer texts are not something this program handles.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
    // Malformed UTF-8 becomes U+FFFD here rather than failing, so text that passes through these
    // functions may come back with different bytes.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeSet frozenSet(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern), status);
    // Freezing makes the set immutable, which lets several threads read the shared static sets at
    // once.
    set.freeze();
    return set;
}

// Space separators and the tab; with line breaks also LF through CR, NEL and the line and
// paragraph separators (general categories Zl and Zp).
const icu::UnicodeSet& whitespaceSet() {
    static const icu::UnicodeSet set = frozenSet(u"[\\p{Zs}\\u0009]");
    return set;
}

const icu::UnicodeSet& whitespaceAndNewlineSet() {
    static const icu::UnicodeSet set = frozenSet(u"[\\p{Zs}\\p{Zl}\\p{Zp}\\u0009-\\u000D\\u0085]");
    return set;
}

std::unique_ptr<icu::RegexMatcher> compiled(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = std::make_unique<icu::RegexMatcher>(fromUtf8(pattern), 0, status);
    // A pattern that does not compile gives null, which the callers turn into none, distinct from
    // "no match".
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

std::string trimming(std::string_view text, const icu::UnicodeSet& set) {
    const icu::UnicodeString unicode = fromUtf8(text);
    int32_t start = 0;
    int32_t end = unicode.length();
    while (start < end && set.contains(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
    while (end > start) {
        // end is exclusive, so the code point before it is tested. For " a " start is 1 and end
        // moves from 3 to 2, leaving "a". Text that is all whitespace has start equal to end
        // already and gives the empty string.
        const int32_t previous = unicode.moveIndex32(end, -1);
        if (!set.contains(unicode.char32At(previous))) break;
        end = previous;
    }
    return toUtf8(icu::UnicodeString(unicode, start, end - start));
}

// Boundaries of user-perceived characters over the text, which must outlive the iterator; none
// only when ICU's data is missing.
std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) return nullptr;
    iterator->setText(text);
    return iterator;
}

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string uppercased(std::string_view text) {
    icu::UnicodeString unicode = fromUtf8(text);
    // Full case mapping may change the length: "ß" becomes "SS".
    unicode.toUpper(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string trimmingWhitespace(std::string_view text) { return trimming(text, whitespaceSet()); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, whitespaceAndNewlineSet()); }

std::vector<std::string> splitLines(std::string_view text) {
    const icu::UnicodeString unicode = fromUtf8(text);
    std::vector<std::string> lines;
    int32_t lineStart = 0;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        // Each break character ends a line by itself, so CR LF counts as two: "a\r\nb" gives "a",
        // "" and "b".
        if (isLineBreak(unicode.char32At(i))) {
            lines.push_back(toUtf8(icu::UnicodeString(unicode, lineStart, i - lineStart)));
            lineStart = unicode.moveIndex32(i, 1);
        }
    }
    // What follows the last break is added even when empty, so the result has at least one line:
    // "" gives one empty line, and "a\n" gives "a" and "".
    lines.push_back(toUtf8(icu::UnicodeString(unicode, lineStart, unicode.length() - lineStart)));
    return lines;
}

std::size_t characterCount(std::string_view text) {
    const icu::UnicodeString unicode = fromUtf8(text);
    std::unique_ptr<icu::BreakIterator> iterator = characterBreaks(unicode);
    // Without the iterator, code points are counted instead: "e" followed by a combining accent is
    // then 2, not 1.
    if (!iterator) return static_cast<std::size_t>(unicode.countChar32());
    std::size_t count = 0;
    // The iterator starts at position 0, and each step lands on the end of one character, so steps
    // equal characters. Empty text is done at once and gives 0.
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next()) ++count;
    return count;
}

std::string uppercasingFirstCharacter(std::string_view text) {
    const icu::UnicodeString unicode = fromUtf8(text);
    std::unique_ptr<icu::BreakIterator> iterator = characterBreaks(unicode);
    const int32_t firstEnd = iterator ? iterator->next() : unicode.moveIndex32(0, 1);
    // Empty text ends here: the iterator reports DONE, and the fallback index stays at 0.
    if (firstEnd == icu::BreakIterator::DONE || firstEnd == 0) return {};
    icu::UnicodeString first(unicode, 0, firstEnd);
    first.toUpper(icu::Locale::getRoot());
    return toUtf8(first) + toUtf8(icu::UnicodeString(unicode, firstEnd));
}

bool startsWithWhitespace(std::string_view text) {
    // Four bytes hold the longest UTF-8 sequence, so the first character is complete. A later one
    // cut short does not matter, since only the first is examined.
    const icu::UnicodeString unicode = fromUtf8(text.substr(0, 4));
    return !unicode.isEmpty() && whitespaceSet().contains(unicode.char32At(0));
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Advances i past the sequence and sets c negative when it is ill-formed. Converting with
        // fromUtf8 first would hide such bytes behind U+FFFD.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<bool> containsMatch(std::string_view pattern, std::string_view text) {
    std::unique_ptr<icu::RegexMatcher> matcher = compiled(pattern);
    if (!matcher) return std::nullopt;
    const icu::UnicodeString input = fromUtf8(text);
    // The matcher refers to the input without copying it, so the string must be a named variable
    // that lives until the search is over.
    matcher->reset(input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->find(0, status);
    // An error during matching, such as reaching ICU's backtracking limit, is also none, so
    // callers can tell it from false.
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

std::optional<bool> matchesWhole(std::string_view pattern, std::string_view text) {
    std::unique_ptr<icu::RegexMatcher> matcher = compiled(pattern);
    if (!matcher) return std::nullopt;
    const icu::UnicodeString input = fromUtf8(text);
    matcher->reset(input);
    UErrorCode status = U_ZERO_ERROR;
    // The pattern must cover the whole text: "a+" is found within "baa" by containsMatch, but does
    // not match it here.
    const bool matched = matcher->matches(status);
    if (U_FAILURE(status)) return std::nullopt;
    return matched;
}

}  // namespace norv::Text
