/*
 * Asks GIO for a URL's proxies and reduces the answer to the one string curl takes. `lookup`
 * copies GIO's list and hands it to `choose`, which walks it in order and stops at the first
 * usable entry. A failed query and a list with nothing usable end in the same error.
 */
#include "adapters/linux/http/DesktopProxyResolver.h"

#include <gio/gio.h>

#include <array>
#include <string_view>

#include "adapters/linux/http/CurlErrors.h"
#include "foundation/Text.h"

namespace norv::DesktopProxyResolver {
namespace {

// GIO's proxy schemes that curl takes as they are.
constexpr std::array<std::string_view, 5> unchangedSchemes{"http", "https", "socks4", "socks4a", "socks5h"};

}  // namespace

Expected<std::string, PlatformError> choose(const std::vector<std::string>& proxies) {
    for (const std::string& proxy : proxies) {
        const auto separator = proxy.find("://");
        if (separator == std::string::npos) continue;
        const std::string scheme = Text::lowercased(std::string_view(proxy).substr(0, separator));
        if (scheme == "direct") return std::string();
        if (scheme == "socks" || scheme == "socks5") return "socks5h" + proxy.substr(separator);
        for (std::string_view unchanged : unchangedSchemes) {
            if (scheme == unchanged) return proxy;
        }
    }
    return unexpected(CurlErrors::proxyNotFound());
}

Expected<std::string, PlatformError> lookup(const Url& url) {
    GError* error = nullptr;
    gchar** proxies =
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.absoluteString().c_str(), nullptr, &error);
    if (proxies == nullptr) {
        g_clear_error(&error);
        return unexpected(CurlErrors::proxyNotFound());
    }
    std::vector<std::string> answers;
    for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) answers.emplace_back(*proxy);
    // The array and its strings belong to the caller; they are freed once copied into `answers`.
    g_strfreev(proxies);
    return choose(answers);
}

}  // namespace norv::DesktopProxyResolver
