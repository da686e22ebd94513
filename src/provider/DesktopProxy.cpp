/*
 * Points the desktop's proxy settings at two local ports and later puts the earlier values back.
 * `apply` prints the value of each key in one table into a JSON file before it changes anything;
 * `restore` parses those texts back, compares them with what the settings then read, and removes
 * the file when all agree. The file's existence is the only state the two share: it decides
 * whether `apply` saves and whether `restore` has work. Both ask `available` before opening a
 * schema, because GSettings aborts the process when a schema is not installed.
 */
#include "provider/DesktopProxy.h"

#include <array>
#include <string_view>
#include <fstream>
#include <iterator>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "adapters/linux/networkextension/AtomicFile.h"
#include "foundation/Json.h"

namespace norv {
namespace {

constexpr const char* proxySchema = "org.gnome.system.proxy";

struct Key {
    const char* schema;
    const char* key;
};

// Everything this class changes, and so everything it saves and restores.
constexpr std::array<Key, 8> steeredKeys{{
    {"org.gnome.system.proxy", "mode"},
    {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
}};

struct SettingsFree {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using Settings = std::unique_ptr<GSettings, SettingsFree>;

Settings open(const char* schema) { return Settings(g_settings_new(schema)); }

// The member name in the saved file, for instance "org.gnome.system.proxy.http port", and also the
// name used in failure texts. A file may outlive the process that wrote it, so with another format
// `restore` would find none of the keys in an older file.
std::string keyName(const Key& key) { return std::string(key.schema) + " " + key.key; }

// The saved text carries no type, so the type of the key's present value guides the parser: an
// empty list, printed as [], could not be parsed without it. False when the text does not fit that
// type or the key is not writable.
bool setFromText(GSettings* settings, const Key& key, const std::string& text) {
    GVariant* current = g_settings_get_value(settings, key.key);
    const GVariantType* type = g_variant_get_type(current);
    GError* error = nullptr;
    GVariant* value = g_variant_parse(type, text.c_str(), nullptr, nullptr, &error);
    // `type` points into `current`, so this reference may be dropped only after the parse.
    g_variant_unref(current);
    if (!value) {
        g_error_free(error);
        return false;
    }
    return g_settings_set_value(settings, key.key, value);
}

}  // namespace

bool DesktopProxy::available() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                               "org.gnome.system.proxy.socks"}) {
        // TRUE also searches the parent sources, so a schema installed system-wide is found. All
        // four must exist, since each is opened later.
        GSettingsSchema* found = g_settings_schema_source_lookup(source, schema, TRUE);
        if (!found) return false;
        g_settings_schema_unref(found);
    }
    return true;
}

bool DesktopProxy::hasSavedValues() const {
    std::error_code ignored;
    return std::filesystem::exists(savedValuesFile_, ignored);
}

Expected<void, std::string> DesktopProxy::apply(std::uint16_t httpPort, std::uint16_t socksPort, bool excludeLocalNetworks) {
    if (!available()) return unexpected(std::string("the desktop has no proxy setting (") + proxySchema + ")");
    if (!hasSavedValues()) {
        nlohmann::json saved = nlohmann::json::object();
        for (const Key& key : steeredKeys) {
            const Settings settings = open(key.schema);
            GVariant* value = g_settings_get_value(settings.get(), key.key);
            // FALSE leaves out type annotations: a mode prints as 'none' with its quotes, a port
            // as 8080. `restore` compares against text printed the same way.
            gchar* text = g_variant_print(value, FALSE);
            saved[keyName(key)] = text;
            g_free(text);
            g_variant_unref(value);
        }
        if (auto written = AtomicFile::write(savedValuesFile_, json::serialize(saved)); !written) {
            return unexpected("the desktop proxy setting could not be saved: " + written.error());
        }
    }
    // Each schema's keys in one change, which a file-backed setting writes once; the mode last,
    // so that a reader never sees manual mode with the old hosts.
    for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
        const Settings child = open(schema);
        g_settings_delay(child.get());
        g_settings_set_string(child.get(), "host", "127.0.0.1");
        g_settings_set_int(child.get(), "port", httpPort);
        g_settings_apply(child.get());
    }
    const Settings socks = open("org.gnome.system.proxy.socks");
    g_settings_delay(socks.get());
    g_settings_set_string(socks.get(), "host", "127.0.0.1");
    g_settings_set_int(socks.get(), "port", socksPort);
    g_settings_apply(socks.get());
    const Settings proxy = open("org.gnome.system.proxy");
    std::vector<const char*> ignored{"localhost", "127.0.0.0/8", "::1"};
    if (excludeLocalNetworks) {
        for (const char* network : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "fc00::/7", "fe80::/10"}) {
            ignored.push_back(network);
        }
    }
    // GSettings takes a C string array, whose end is marked by a null pointer.
    ignored.push_back(nullptr);
    g_settings_delay(proxy.get());
    g_settings_set_strv(proxy.get(), "ignore-hosts", ignored.data());
    g_settings_set_string(proxy.get(), "mode", "manual");
    g_settings_apply(proxy.get());
    // Writes are handed to the backend asynchronously; this waits until they are through, so that
    // they are not lost if the process ends soon after.
    g_settings_sync();
    return {};
}

Expected<void, std::string> DesktopProxy::restore() {
    if (!hasSavedValues()) return {};
    std::ifstream in(savedValuesFile_);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto saved = json::parse(content);
    std::string failed;
    if (saved && saved->is_object() && available()) {
        // The mode first, so that no reader sees manual mode with half-restored hosts; each
        // schema's keys in one change.
        for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                   "org.gnome.system.proxy.socks"}) {
            const Settings settings = open(schema);
            g_settings_delay(settings.get());
            for (const Key& key : steeredKeys) {
                if (std::string_view(key.schema) != schema) continue;
                const auto found = saved->find(keyName(key));
                // A key that is missing, not a string or does not parse is only noted by name, and
                // the remaining keys are still restored.
                if (found == saved->end() || !found->is_string() || !setFromText(settings.get(), key, found->get<std::string>())) {
                    failed += (failed.empty() ? "" : ", ") + keyName(key);
                }
            }
            g_settings_apply(settings.get());
        }
        g_settings_sync();
        // A write the backend could not carry out (the dconf service gone with its session) fails
        // silently and the value stays: only reading back tells, and then the saved values stay
        // for the next provider.
        for (const Key& key : steeredKeys) {
            // Keys without a usable text were already reported in the pass above.
            const auto found = saved->find(keyName(key));
            if (found == saved->end() || !found->is_string()) continue;
            const Settings settings = open(key.schema);
            GVariant* value = g_settings_get_value(settings.get(), key.key);
            gchar* text = g_variant_print(value, FALSE);
            // The search in `failed` keeps a key that could not be set from being listed a second
            // time.
            if (found->get<std::string>() != text && failed.find(keyName(key)) == std::string::npos) {
                failed += (failed.empty() ? "" : ", ") + keyName(key) + " did not take";
            }
            g_free(text);
            g_variant_unref(value);
        }
    } else {
        failed = "the saved values in " + savedValuesFile_.string();
    }
    // Returning here leaves the file in place, so a later `restore` can try again and a later
    // `apply` does not save over it.
    if (!failed.empty()) return unexpected("the desktop proxy setting could not be restored: " + failed);
    std::error_code ignored;
    std::filesystem::remove(savedValuesFile_, ignored);
    return {};
}

}  // namespace norv
