/*
 * Turns the chosen environment into a URL and a stored name, and answers the host questions that
 * depend on it. The host policies are static: a caller passes in the result of environmentHost(),
 * so they hold no state and work for a custom address too. Each one lower-cases the host, refuses
 * a missing or empty one, and then goes from the exact environment host to the fixed domains.
 * isInWindow() looks at the scheme first and builds on isOwnHost().
 */
#include "web/AppEnvironment.h"

#include "foundation/DeploymentSettings.h"
#include "foundation/Text.h"

namespace norv {
namespace {

// Both directions of the stored name use these constants, so changing one makes fromStoredName()
// return none for a name saved earlier.
constexpr std::string_view customName = "custom";
constexpr std::string_view productionName = "production";
constexpr std::string_view sandboxName = "sandbox";
constexpr std::string_view bundledName = "bundled";

// The host lower-cased, or none when there is no host or it is empty.
std::optional<std::string> normalizedHost(std::optional<std::string_view> host) {
    if (!host) return std::nullopt;
    std::string lowered = Text::lowercased(*host);
    if (lowered.empty()) return std::nullopt;
    return lowered;
}

// The caller has to pass `host` already lower-cased; only the environment host is lowered here.
// The match is exact, so a custom environment at "app.example" does not admit "x.app.example".
bool isEnvironmentHost(const std::string& host, std::optional<std::string_view> environmentHost) {
    return environmentHost && Text::lowercased(*environmentHost) == host;
}

}  // namespace

std::string_view AppEnvironment::storedName(Case kind) {
    switch (kind) {
    case Case::custom: return customName;
    case Case::production: return productionName;
    case Case::sandbox: return sandboxName;
    case Case::bundled: return bundledName;
    }
    // Reached only if `kind` holds a value outside the enumeration, as the switch returns for each
    // named case.
    return productionName;
}

std::optional<AppEnvironment> AppEnvironment::fromStoredName(std::string_view storedName) {
    if (storedName == productionName) return production();
    if (storedName == sandboxName) return sandbox();
    if (storedName == bundledName) return bundled();
    return std::nullopt;
}

std::optional<Url> AppEnvironment::url() const {
    switch (case_) {
    case Case::custom: return customUrl_;
    // The closing slash gives the address an explicit root path.
    case Case::production: return Url::parse("https://" + std::string(DeploymentSettings::productionHost) + "/");
    case Case::sandbox: return Url::parse("https://" + std::string(DeploymentSettings::stagingHost) + "/");
    case Case::bundled: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> AppEnvironment::environmentHost() const {
    std::optional<Url> address = url();
    if (!address || !address->host()) return std::nullopt;
    return Text::lowercased(*address->host());
}

const std::vector<std::string>& AppEnvironment::appBoundDomains() {
    // Built once on first use and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<std::string> domains{std::string(DeploymentSettings::webDomain),
                                                  std::string(DeploymentSettings::stagingDomain)};
    return domains;
}

const std::set<std::string, std::less<>>& AppEnvironment::fetchHosts() {
    static const std::set<std::string, std::less<>> hosts{
        std::string(DeploymentSettings::stagingHost), std::string(DeploymentSettings::apiHost),
        std::string(DeploymentSettings::productionHost), "localhost", "127.0.0.1"};
    return hosts;
}

bool AppEnvironment::isBelow(std::string_view host, std::string_view domain) {
    // The size test must come first: without it the unsigned index could wrap round. For
    // "a.norv.example" below "norv.example" the index is 14 - 12 - 1 = 1, the dot. For
    // "evilnorv.example" it is 16 - 12 - 1 = 3, an "l", so the answer is no.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool AppEnvironment::isAtOrBelow(std::string_view host, std::string_view domain) {
    return host == domain || isBelow(host, domain);
}

bool AppEnvironment::isOwnHost(std::optional<std::string_view> host, std::optional<std::string_view> environmentHost) {
    std::optional<std::string> lowered = normalizedHost(host);
    if (!lowered) return false;
    if (isEnvironmentHost(*lowered, environmentHost)) return true;
    for (const std::string& domain : appBoundDomains()) {
        if (isAtOrBelow(*lowered, domain)) return true;
    }
    return false;
}

bool AppEnvironment::maySignIn(std::optional<std::string_view> host, std::optional<std::string_view> environmentHost) {
    std::optional<std::string> lowered = normalizedHost(host);
    if (!lowered) return false;
    if (isEnvironmentHost(*lowered, environmentHost)) return true;
    // The staging web-app host itself signs in only while it is the environment host.
    if (isBelow(*lowered, DeploymentSettings::stagingHost)) return true;
    // Narrower than isOwnHost(): the staging domain from appBoundDomains() is not consulted here,
    // so being an own host is not enough to sign in.
    return isAtOrBelow(*lowered, DeploymentSettings::webDomain);
}

bool AppEnvironment::isInWindow(const Url& url, std::optional<std::string_view> environmentHost) {
    if (!url.scheme()) return false;
    const std::string scheme = Text::lowercased(*url.scheme());
    // These schemes are accepted before any host check, as such URLs normally carry no host and
    // would otherwise be refused.
    if (scheme == "about" || scheme == "blob" || scheme == "data") return true;
    // Plain http is limited to own hosts; the checkout and billing hosts below are accepted over
    // https only.
    if (scheme == "http") return isOwnHost(url.host(), environmentHost);
    if (scheme != "https") return false;
    std::optional<std::string> host = normalizedHost(url.host());
    if (!host) return false;
    if (isOwnHost(*host, environmentHost)) return true;
    return isAtOrBelow(*host, DeploymentSettings::checkoutHost) || isAtOrBelow(*host, DeploymentSettings::billingHost);
}

}  // namespace norv
