// Which web application the main window shows, and the host policies the shell applies to the
// URLs and hosts it meets: own hosts (the bridge accepts messages from them only), hosts that may
// sign in and use the other privileged page actions, hosts the guarded fetch may reach, and URLs
// that stay inside the application window.
//
// Hosts are compared exactly after lower-casing, and a host lies below a domain only when a dot
// precedes the domain in it, so "evilnorv.example" is not below "norv.example".
//
// Threading: values and pure functions; main thread by convention, safe anywhere.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Url.h"

namespace norv {

class AppEnvironment {
public:
    // In this order.
    enum class Case { custom, production, sandbox, bundled };

    static AppEnvironment custom(Url url) { return AppEnvironment(Case::custom, std::move(url)); }
    static AppEnvironment production() { return AppEnvironment(Case::production, std::nullopt); }
    static AppEnvironment sandbox() { return AppEnvironment(Case::sandbox, std::nullopt); }
    static AppEnvironment bundled() { return AppEnvironment(Case::bundled, std::nullopt); }

    Case kind() const { return case_; }
    // "custom", "production", "sandbox" or "bundled".
    static std::string_view storedName(Case kind);
    std::string_view storedName() const { return storedName(case_); }
    // The stored name back to its case; none for any other text (letter case counts). "custom"
    // alone gives none, as it needs its URL.
    static std::optional<AppEnvironment> fromStoredName(std::string_view storedName);

    // The web application's URL; none for `bundled`, which this build does not carry.
    std::optional<Url> url() const;
    // The lower-cased host of `url`, or none when there is no URL or it has no host. Every host
    // policy takes it as its second argument.
    std::optional<std::string> environmentHost() const;

    // The first-party domains: the product's web domain, then the staging hosting domain.
    static const std::vector<std::string>& appBoundDomains();
    // The five hosts the guarded fetch may reach by name.
    static const std::set<std::string, std::less<>>& fetchHosts();

    static bool isOwnHost(std::optional<std::string_view> host, std::optional<std::string_view> environmentHost);
    static bool maySignIn(std::optional<std::string_view> host, std::optional<std::string_view> environmentHost);
    static bool isInWindow(const Url& url, std::optional<std::string_view> environmentHost);

    // Whether `host` is `domain` itself or lies below it; both already lower-cased.
    static bool isAtOrBelow(std::string_view host, std::string_view domain);
    // Whether `host` lies strictly below `domain`; both already lower-cased.
    static bool isBelow(std::string_view host, std::string_view domain);

    friend bool operator==(const AppEnvironment& a, const AppEnvironment& b) {
        return a.case_ == b.case_ && a.customUrl_ == b.customUrl_;
    }

private:
    AppEnvironment(Case kind, std::optional<Url> customUrl) : case_(kind), customUrl_(std::move(customUrl)) {}

    Case case_;
    std::optional<Url> customUrl_;  // only for `custom`
};

}  // namespace norv
