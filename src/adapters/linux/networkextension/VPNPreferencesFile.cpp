#include "adapters/linux/networkextension/VPNPreferencesFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include <plist/plist.h>

#include "adapters/linux/networkextension/AtomicFile.h"
#include "adapters/linux/networkextension/ProviderProtocolCoding.h"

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

// The identifier of an entry that is a configuration; none for any other item.
std::optional<std::string> identifierOf(plist_t item) {
    if (plist_get_node_type(item) != PLIST_DICT) return std::nullopt;
    auto identifier = Plists::stringValue(plist_dict_get_item(item, "identifier"));
    if (!identifier || identifier->empty()) return std::nullopt;
    return identifier;
}

void write(plist_t entry, const StoredVPNConfiguration& configuration) {
    plist_dict_set_item(entry, "identifier", plist_new_string(configuration.identifier.c_str()));
    plist_dict_set_item(entry, "localizedDescription", plist_new_string(configuration.localizedDescription.c_str()));
    plist_dict_set_item(entry, "enabled", plist_new_bool(configuration.enabled ? 1 : 0));
    plist_dict_set_item(entry, "onDemandEnabled", plist_new_bool(configuration.onDemandEnabled ? 1 : 0));
    // Without protocol settings of a tunnel provider the stored ones are not this model's to drop.
    if (!configuration.protocol) return;
    if (ProviderProtocolCoding::fromPlist(plist_dict_get_item(entry, "protocol")) == configuration.protocol) return;
    plist_dict_set_item(entry, "protocol", ProviderProtocolCoding::toPlist(*configuration.protocol).release());
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    gmtime_r(&now, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
    return text;
}

}  // namespace

Expected<PlistNode, std::string> VPNPreferencesFile::readArray() const {
    std::error_code error;
    const auto status = std::filesystem::status(file_, error);
    if (error && error != std::errc::no_such_file_or_directory) return unexpected(file_.string() + ": " + error.message());
    if (!std::filesystem::exists(status)) return PlistNode(plist_new_array());
    std::string problem;
    const auto size = std::filesystem::file_size(file_, error);
    if (error) return unexpected(file_.string() + ": " + error.message());
    if (size > maximumFileSize) {
        problem = "larger than a preferences file can be";
    } else {
        std::ifstream in(file_, std::ios::binary);
        if (!in) return unexpected(file_.string() + ": " + std::strerror(errno));
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return unexpected(file_.string() + " cannot be read");
        PlistNode root = Plists::parse(content);
        if (root && plist_get_node_type(root.get()) == PLIST_ARRAY) return root;
        problem = content.empty() ? "empty" : "not a property list with an array at the top";
    }
    if (auto kept = keepAside(problem); !kept) return unexpected(std::move(kept).error());
    return PlistNode(plist_new_array());
}

Expected<void, std::string> VPNPreferencesFile::keepAside(const std::string& problem) const {
    const std::string base = file_.string() + ".unreadable-" + utcStamp();
    std::filesystem::path aside = base;
    for (int other = 2; std::filesystem::exists(aside) || std::filesystem::is_symlink(aside); ++other) {
        aside = base + "-" + std::to_string(other);
    }
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    if (error) return unexpected(file_.string() + " is " + problem + " and cannot be kept aside: " + error.message());
    if (log_) {
        log_->line("[VPN] " + file_.string() + " could not be read (" + problem + "); kept aside as " + aside.string() +
                   ", starting afresh");
    }
    return {};
}

Expected<std::vector<StoredVPNConfiguration>, std::string> VPNPreferencesFile::load() const {
    auto root = readArray();
    if (!root) return unexpected(std::move(root).error());
    std::vector<StoredVPNConfiguration> configurations;
    for (std::uint32_t i = 0; i < plist_array_get_size(root->get()); ++i) {
        plist_t item = plist_array_get_item(root->get(), i);
        auto identifier = identifierOf(item);
        if (!identifier) continue;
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

Expected<void, std::string> VPNPreferencesFile::save(const StoredVPNConfiguration& configuration) const {
    auto root = readArray();
    if (!root) return unexpected(std::move(root).error());
    plist_t entry = nullptr;
    for (std::uint32_t i = 0; !entry && i < plist_array_get_size(root->get()); ++i) {
        plist_t item = plist_array_get_item(root->get(), i);
        if (identifierOf(item) == configuration.identifier) entry = item;
    }
    if (!entry) {
        entry = plist_new_dict();
        plist_array_append_item(root->get(), entry);
    }
    write(entry, configuration);
    return AtomicFile::write(file_, Plists::toXml(root->get()));
}

Expected<void, std::string> VPNPreferencesFile::remove(std::string_view identifier) const {
    auto root = readArray();
    if (!root) return unexpected(std::move(root).error());
    for (std::uint32_t i = plist_array_get_size(root->get()); i-- > 0;) {
        if (identifierOf(plist_array_get_item(root->get(), i)) == identifier) plist_array_remove_item(root->get(), i);
    }
    return AtomicFile::write(file_, Plists::toXml(root->get()));
}

}  // namespace norv
