// Owning handle of a libplist node, and reading and writing whole property lists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <plist/plist.h>

namespace norv {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

namespace Plists {

// A property list in XML or binary form; none when the bytes are neither, too long for the
// parser, or would make it abort (BinaryPlistGuard).
PlistNode parse(std::string_view bytes);
// The XML form of a property list.
std::string toXml(plist_t root);
// The binary form of a property list.
std::string toBinary(plist_t root);
// A text node's value; none for any other node.
std::optional<std::string> stringValue(plist_t node);

}  // namespace Plists
}  // namespace norv
