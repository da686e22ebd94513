#include "update_core/BundleFacts.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>

#include <plist/plist.h>

namespace norv {
namespace {

constexpr std::string_view infoPlistPath = "Contents/Info.plist";
constexpr const char* identifierKey = "CFBundleIdentifier";
constexpr const char* versionKey = "CFBundleShortVersionString";

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// The text under the key of a dictionary, with any bytes it holds; none when missing or not text.
std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<BundleFacts> BundleFacts::read(const std::filesystem::path& bundleAt) {
    const std::filesystem::path path = bundleAt / infoPlistPath;
    // Only a regular file has an end: a device or a pipe placed in an unpacked archive would
    // otherwise be read forever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return fromInfoPlist(asBytes(contents));
}

std::optional<BundleFacts> BundleFacts::fromInfoPlist(ByteView contents) {
    // The parser takes a 32-bit length; no Info.plist comes near it.
    if (contents.empty() || contents.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(contents.data()), static_cast<std::uint32_t>(contents.size()), &root);
    const PlistPointer owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    std::optional<std::string> identifier = stringValue(root, identifierKey);
    std::optional<std::string> versionString = stringValue(root, versionKey);
    if (!identifier || !versionString) return std::nullopt;
    return BundleFacts{*std::move(identifier), *std::move(versionString)};
}

}  // namespace norv
