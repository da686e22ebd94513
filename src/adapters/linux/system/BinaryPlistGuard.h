// A check of a binary property list before the property-list library reads it. The library
// converts UTF-16 text to UTF-8 and then asserts that the length it converted equals the C
// string length, so a key (or text) holding U+0000 ends the whole process when it is read. Such
// a list never comes from this system (it writes XML), so it is refused as unreadable.
#pragma once

#include <string_view>

namespace norv::BinaryPlistGuard {

// False for a binary property list whose object table cannot be walked within its bytes or
// that holds UTF-16 text with U+0000; true for everything else, other forms included.
bool safeToParse(std::string_view bytes);

}  // namespace norv::BinaryPlistGuard
