/*
 * Wraps libplist's calls so that callers get owned handles and copied strings, with an empty
 * handle, an empty string or none in place of an error.
 */
#include "adapters/linux/system/PlistNode.h"

#include "adapters/linux/system/BinaryPlistGuard.h"

#include <cstdint>
#include <limits>

namespace norv::Plists {

PlistNode parse(std::string_view bytes) {
    // The length goes to the parser as 32 bits, so the cast below would cut a larger size short.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
        !BinaryPlistGuard::safeToParse(bytes)) {
        return nullptr;
    }
    plist_t root = nullptr;
    // When parsing fails root stays null, and the returned handle is empty.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    return PlistNode(root);
}

std::string toXml(plist_t root) {
    char* text = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    std::string result(text ? text : "", text ? length : 0);
    plist_to_xml_free(text);
    return result;
}

std::string toBinary(plist_t root) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed on because binary data may hold zero bytes.
    std::string result(bytes ? bytes : "", bytes ? length : 0);
    plist_to_bin_free(bytes);
    return result;
}

std::optional<std::string> stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text, length);
}

}  // namespace norv::Plists
