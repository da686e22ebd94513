/*
 * Decides whether curl may follow a redirect, looking only at steps down from https to http. The
 * location is resolved against the URL that sent it, so a relative one keeps that URL's scheme and
 * host. A starting URL that is not https, or does not parse, is not restricted here.
 */
#include "adapters/linux/http/CurlRedirectRule.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "foundation/Url.h"

namespace norv::CurlRedirectRule {
namespace {

std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool hasScheme(const Url& url, std::string_view scheme) {
    return url.scheme() && lowercased(*url.scheme()) == scheme;
}

bool isLoopbackNameOrAddress(std::string_view host) {
    std::string name = lowercased(host);
    if (name == "localhost") return true;
    // A URL's IPv6 host can carry brackets, which inet_pton does not accept: "[::1]" becomes
    // "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    unsigned char address[16];
    // An IP literal passes whatever network it belongs to; no loopback range is checked.
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

bool allows(std::string_view from, std::string_view location) {
    std::optional<Url> origin = Url::parse(from);
    if (!origin || !hasScheme(*origin, "https")) return true;
    // A location that does not resolve is curl's to refuse.
    std::optional<Url> target = origin->resolving(location);
    if (!target || !hasScheme(*target, "http")) return true;
    return target->host() && isLoopbackNameOrAddress(*target->host());
}

}  // namespace norv::CurlRedirectRule
