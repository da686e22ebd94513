/*
 * Hands URLs to GIO for launching and asks GIO's application registry which desktop entries can
 * handle a URL. Opening goes either to the user's default handler or to one given entry, and a
 * failure is reported through the log in the first case and the completion in the second. The
 * lookups reduce a URL to its lower-cased scheme, and each application GIO returns passes through
 * one helper that turns it into a file path.
 */
#include "adapters/gtk/desktop/GioWorkspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

#include "foundation/Text.h"

namespace norv {
namespace {

// Borrows `info`; the caller still releases it. Null, an application of another kind and an entry
// that was not loaded from a file answer none.
std::optional<std::filesystem::path> entryOf(GAppInfo* info) {
    if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!file) return std::nullopt;
    return std::filesystem::path(file);
}

// Text from outside, as a log line carries it: control characters shown as "?", cut short.
std::string forLog(std::string_view text) {
    constexpr std::size_t longest = 300;
    std::string shown;
    // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and so turn
    // into "?".
    for (char c : text.substr(0, longest)) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (text.size() > longest) shown += "...";
    return shown;
}

std::string schemeOf(const Url& url) { return url.scheme() ? Text::lowercased(*url.scheme()) : std::string(); }

}  // namespace

bool GioWorkspace::openURL(const Url& url) {
    const std::string text = url.absoluteString();
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
    if (!opened && log_) log_->line(std::string(notOpenedLinePrefix) + forLog(text) + ": " +
                                    forLog(error ? error->message : "no handler"));
    if (error) g_error_free(error);
    return opened;
}

void GioWorkspace::open(const std::vector<Url>& urls, const std::filesystem::path& application, OpenConfiguration,
                        OpenCompletion completion) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(application.c_str());
    if (!info) {
        if (completion) completion(PlatformError{"NSCocoaErrorDomain", 4, "The application could not be found."});
        return;
    }
    GList* uris = nullptr;
    for (const auto& url : urls) uris = g_list_append(uris, g_strdup(url.absoluteString().c_str()));
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
    // The launch only reads the list, so the duplicated strings are still ours to free.
    g_list_free_full(uris, g_free);
    g_object_unref(info);
    // Stays none on success. The completion runs either way, before this function returns.
    std::optional<PlatformError> failure;
    if (!launched) {
        failure = PlatformError{"NSCocoaErrorDomain", error ? error->code : 0,
                                error ? error->message : "The application could not be opened."};
    }
    if (error) g_error_free(error);
    if (completion) completion(failure);
}

std::optional<std::filesystem::path> GioWorkspace::urlForApplicationToOpen(const Url& url) const {
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) return std::nullopt;
    GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    auto entry = entryOf(info);
    if (info) g_object_unref(info);
    return entry;
}

std::vector<std::filesystem::path> GioWorkspace::urlsForApplicationsToOpen(const Url& url) const {
    std::vector<std::filesystem::path> entries;
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) return entries;
    const std::string type = "x-scheme-handler/" + scheme;
    // Both passes below go through this, so an application found twice is listed once, at its
    // first place.
    auto add = [&](GAppInfo* info) {
        auto entry = entryOf(info);
        if (entry && std::find(entries.begin(), entries.end(), *entry) == entries.end()) entries.push_back(*entry);
    };
    GList* forType = g_app_info_get_all_for_type(type.c_str());
    for (GList* node = forType; node; node = node->next) add(G_APP_INFO(node->data));
    g_list_free_full(forType, g_object_unref);
    // Without the desktop's MIME database GIO's index by type can come up empty; the entries'
    // own lists of types say the same.
    GList* all = g_app_info_get_all();
    for (GList* node = all; node; node = node->next) {
        GAppInfo* info = G_APP_INFO(node->data);
        // The list of types may be null. One match is enough; for "https" the type sought is
        // "x-scheme-handler/https".
        for (const char* const* types = g_app_info_get_supported_types(info); types && *types; ++types) {
            if (type == *types) {
                add(info);
                break;
            }
        }
    }
    g_list_free_full(all, g_object_unref);
    return entries;
}

}  // namespace norv
