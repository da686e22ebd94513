// Text from outside (a page, a server, a feed, an archive's entry names) as a log line may carry
// it. A line break in such text would start a line that looks like one of this system's own,
// and its length is the sender's choice: so control characters are escaped and the text is cut
// at a stated length, with a mark that says it was cut and how long it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norv::LogText {

// The most bytes one outside text takes in a log line.
inline constexpr std::size_t textLimit = 4096;
// The most bytes of one whole line as a log writes it.
inline constexpr std::size_t lineLimit = 16384;

// The text with LF, CR and tab as \n, \r and \t, the other C0 controls, DEL and bytes that are
// not UTF-8 as \xNN, and the C1 controls and the line and paragraph separators as \u{NNNN};
// everything else, backslashes included, as it is. When that is longer than `limit` bytes it
// ends, at a character, within `limit` bytes and is followed by "…[cut: N bytes]" with the
// text's whole length in bytes. Text without such characters within the limit comes back as it is.
std::string outside(std::string_view text, std::size_t limit = textLimit);

}  // namespace norv::LogText
