/*
 * Translates a tunnel configuration to and from a property-list tree and JSON. The four kinds of
 * provider value (text, bytes, list of texts, map of texts) become native property-list nodes,
 * while JSON wraps each in a one-key object that names the kind. Reading a property list is
 * lenient and leaves out a provider value it cannot use; reading JSON is strict and rejects the
 * whole. A node put into a container belongs to it from then on, while iterators and their keys
 * are freed here.
 */
#include "adapters/linux/networkextension/ProviderProtocolCoding.h"

#include <cstring>

#include "foundation/Base64.h"

namespace norv::ProviderProtocolCoding {
namespace {

void setString(plist_t dictionary, const char* key, const std::string& value) {
    plist_dict_set_item(dictionary, key, plist_new_string(value.c_str()));
}

std::optional<std::string> stringItem(plist_t dictionary, const char* key) {
    return Plists::stringValue(plist_dict_get_item(dictionary, key));
}

// The caller owns the returned node until it puts it into a container. The last kind is fetched
// without a test, so a fifth one added to the variant would throw here.
plist_t valueToPlist(const ProviderConfigurationValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return plist_new_string(text->c_str());
    if (const auto* bytes = std::get_if<Bytes>(&value)) {
        return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
        plist_t array = plist_new_array();
        for (const auto& item : *texts) plist_array_append_item(array, plist_new_string(item.c_str()));
        return array;
    }
    plist_t dictionary = plist_new_dict();
    for (const auto& [key, item] : std::get<std::map<std::string, std::string>>(value)) {
        setString(dictionary, key.c_str(), item);
    }
    return dictionary;
}

// Fills `value` from the node; false for a node of no provider-configuration kind.
bool valueFromPlist(plist_t node, ProviderConfigurationValue& value) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        value = *Plists::stringValue(node);
        return true;
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        Bytes bytes(length);
        // The pointer leads into the node, hence the copy. Empty bytes may have a null data
        // pointer, which memcpy must not get even for length 0.
        if (length) std::memcpy(bytes.data(), data, length);
        value = std::move(bytes);
        return true;
    }
    case PLIST_ARRAY: {
        std::vector<std::string> texts;
        for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            // One item without a text value refuses the whole array, while an empty array gives an
            // empty list.
            auto text = Plists::stringValue(plist_array_get_item(node, i));
            if (!text) return false;
            texts.push_back(std::move(*text));
        }
        value = std::move(texts);
        return true;
    }
    case PLIST_DICT: {
        std::map<std::string, std::string> texts;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // A bad item is noted instead of returning at once, so that the loop runs to its end and
        // the iterator is freed below.
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            // libplist hands out a copy of the key, which must be freed, and the dictionary's own
            // item, which must not. A null key marks the end.
            plist_dict_next_item(node, iterator, &key, &item);
            if (!key) break;
            auto text = Plists::stringValue(item);
            if (text) texts.emplace(key, std::move(*text));
            else ok = false;
            std::free(key);
        }
        std::free(iterator);
        if (!ok) return false;
        value = std::move(texts);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

PlistNode toPlist(const TunnelProviderProtocol& protocol) {
    PlistNode node(plist_new_dict());
    // An absent name leaves no key, which fromPlist reads back as absent. The flag and the
    // provider configuration are written even when false or empty.
    if (protocol.providerBundleIdentifier) setString(node.get(), "providerBundleIdentifier", *protocol.providerBundleIdentifier);
    if (protocol.serverAddress) setString(node.get(), "serverAddress", *protocol.serverAddress);
    plist_dict_set_item(node.get(), "excludeLocalNetworks", plist_new_bool(protocol.excludeLocalNetworks ? 1 : 0));
    plist_t configuration = plist_new_dict();
    for (const auto& [key, value] : protocol.providerConfiguration) {
        plist_dict_set_item(configuration, key.c_str(), valueToPlist(value));
    }
    plist_dict_set_item(node.get(), "providerConfiguration", configuration);
    return node;
}

std::optional<TunnelProviderProtocol> fromPlist(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = stringItem(node, "providerBundleIdentifier");
    protocol.serverAddress = stringItem(node, "serverAddress");
    // A missing flag, or one of another type, leaves the protocol's default in place.
    if (plist_t flag = plist_dict_get_item(node, "excludeLocalNetworks"); flag && plist_get_node_type(flag) == PLIST_BOOLEAN) {
        std::uint8_t value = 0;
        plist_get_bool_val(flag, &value);
        protocol.excludeLocalNetworks = value != 0;
    }
    plist_t configuration = plist_dict_get_item(node, "providerConfiguration");
    // A missing or mistyped provider configuration is no failure; the protocol is returned without
    // its entries.
    if (configuration && plist_get_node_type(configuration) == PLIST_DICT) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(configuration, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(configuration, iterator, &key, &item);
            if (!key) break;
            ProviderConfigurationValue value;
            // A value of an unsupported kind is skipped and the rest kept. The map makes its own
            // string from the key, which can then be freed.
            if (valueFromPlist(item, value)) protocol.providerConfiguration.emplace(key, std::move(value));
            std::free(key);
        }
        std::free(iterator);
    }
    return protocol;
}

// The kind is spelled out because JSON has no type for bytes: the bytes 1, 2, 3 become {"data":
// "AQID"} and the text AQID becomes {"string": "AQID"}, so fromJson can tell them apart.
nlohmann::json toJson(const TunnelProviderProtocol& protocol) {
    nlohmann::json configuration = nlohmann::json::object();
    for (const auto& [key, value] : protocol.providerConfiguration) {
        if (const auto* text = std::get_if<std::string>(&value)) configuration[key] = {{"string", *text}};
        else if (const auto* bytes = std::get_if<Bytes>(&value)) configuration[key] = {{"data", Base64::encode(*bytes)}};
        else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) configuration[key] = {{"strings", *texts}};
        else configuration[key] = {{"dictionary", std::get<std::map<std::string, std::string>>(value)}};
    }
    nlohmann::json result{{"excludeLocalNetworks", protocol.excludeLocalNetworks}, {"providerConfiguration", configuration}};
    if (protocol.providerBundleIdentifier) result["providerBundleIdentifier"] = *protocol.providerBundleIdentifier;
    if (protocol.serverAddress) result["serverAddress"] = *protocol.serverAddress;
    return result;
}

// The two names may be missing, and so may the flag, which then counts as false. The
// providerConfiguration key is required, though its object may be empty, since at() throws without
// it.
std::optional<TunnelProviderProtocol> fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    TunnelProviderProtocol protocol;
    // A value of the wrong type throws, and the catch turns that into an empty result, so a
    // half-filled protocol is not returned.
    try {
        if (value.contains("providerBundleIdentifier")) protocol.providerBundleIdentifier = value.at("providerBundleIdentifier").get<std::string>();
        if (value.contains("serverAddress")) protocol.serverAddress = value.at("serverAddress").get<std::string>();
        protocol.excludeLocalNetworks = value.value("excludeLocalNetworks", false);
        for (const auto& [key, tagged] : value.at("providerConfiguration").items()) {
            // The first tag found in this order decides; further tags in the same object are
            // ignored.
            if (tagged.contains("string")) {
                protocol.providerConfiguration.emplace(key, tagged.at("string").get<std::string>());
            } else if (tagged.contains("data")) {
                auto bytes = Base64::decode(tagged.at("data").get<std::string>());
                if (!bytes) return std::nullopt;
                protocol.providerConfiguration.emplace(key, std::move(*bytes));
            } else if (tagged.contains("strings")) {
                protocol.providerConfiguration.emplace(key, tagged.at("strings").get<std::vector<std::string>>());
            } else if (tagged.contains("dictionary")) {
                protocol.providerConfiguration.emplace(key, tagged.at("dictionary").get<std::map<std::string, std::string>>());
            } else {
                // contains answers false for anything but an object, so an untagged value such as
                // a bare 5 ends up here too.
                return std::nullopt;
            }
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return protocol;
}

}  // namespace norv::ProviderProtocolCoding
