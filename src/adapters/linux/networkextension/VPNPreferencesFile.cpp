/*
 * Reads and writes the list of tunnel configurations as one property list. Loading checks the
 * size, parses the text and converts the array item by item; storing builds the same tree afresh
 * and hands its XML to an atomic write. Both sides must use the same keys, since a key that
 * differs would load as an empty or false value.
 */
#include "adapters/linux/networkextension/VPNPreferencesFile.h"

#include <fstream>
#include <iterator>

#include <plist/plist.h>

#include "adapters/linux/networkextension/AtomicFile.h"
#include "adapters/linux/networkextension/ProviderProtocolCoding.h"
#include "adapters/linux/system/PlistNode.h"

namespace norv {
namespace {

// 16,777,216 bytes; a file of exactly this size is still read.
constexpr std::uintmax_t maximumFileSize = 16 * 1024 * 1024;

// A missing key or a value that is not a boolean counts as false.
bool flag(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return false;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

}  // namespace

Expected<std::vector<StoredVPNConfiguration>, std::string> VPNPreferencesFile::load() const {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) return std::vector<StoredVPNConfiguration>{};
    // When the size cannot be taken, error is set by the call on the left, so it has to be tested
    // after it.
    if (std::filesystem::file_size(file_, error) > maximumFileSize || error) {
        return unexpected(file_.string() + " is too large or cannot be read");
    }
    std::ifstream in(file_, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const PlistNode root = Plists::parse(content);
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) {
        return unexpected(file_.string() + " is not a property list with an array at the top");
    }
    std::vector<StoredVPNConfiguration> configurations;
    // Items belong to root and are borrowed here, so they stay valid while root lives and must not
    // be freed.
    for (std::uint32_t i = 0; i < plist_array_get_size(root.get()); ++i) {
        plist_t item = plist_array_get_item(root.get(), i);
        if (plist_get_node_type(item) != PLIST_DICT) continue;
        auto identifier = Plists::stringValue(plist_dict_get_item(item, "identifier"));
        // An item without a usable identifier is passed over; the rest of the file still loads.
        if (!identifier || identifier->empty()) continue;
        StoredVPNConfiguration configuration;
        configuration.identifier = std::move(*identifier);
        configuration.localizedDescription = Plists::stringValue(plist_dict_get_item(item, "localizedDescription")).value_or("");
        configuration.enabled = flag(item, "enabled");
        configuration.onDemandEnabled = flag(item, "onDemandEnabled");
        configuration.protocol = ProviderProtocolCoding::fromPlist(plist_dict_get_item(item, "protocol"));
        configurations.push_back(std::move(configuration));
    }
    return configurations;
}

// Writes the complete list: a configuration the caller leaves out is gone from the file
// afterwards.
Expected<void, std::string> VPNPreferencesFile::store(const std::vector<StoredVPNConfiguration>& configurations) const {
    PlistNode root(plist_new_array());
    for (const auto& configuration : configurations) {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "identifier", plist_new_string(configuration.identifier.c_str()));
        plist_dict_set_item(item, "localizedDescription", plist_new_string(configuration.localizedDescription.c_str()));
        plist_dict_set_item(item, "enabled", plist_new_bool(configuration.enabled ? 1 : 0));
        plist_dict_set_item(item, "onDemandEnabled", plist_new_bool(configuration.onDemandEnabled ? 1 : 0));
        if (configuration.protocol) {
            // The dictionary takes ownership of the node, so release() is needed or it would be
            // freed twice.
            plist_dict_set_item(item, "protocol", ProviderProtocolCoding::toPlist(*configuration.protocol).release());
        }
        // From here root owns item and frees it along with itself.
        plist_array_append_item(root.get(), item);
    }
    return AtomicFile::write(file_, Plists::toXml(root.get()));
}

}  // namespace norv
