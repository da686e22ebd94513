/*
 * Checks which web environment the app uses and what follows from it for hosts and addresses.
 * `EnvironmentStore` turns two stored strings, a name and a custom URL, into an `AppEnvironment`,
 * and falls back to production when they make no usable choice. The environment's host is then one
 * input of the host rules: whether a host is the app's own, whether it may sign in, and whether an
 * address stays in the window. These rules are tested as tables of pure calls, with expected hosts
 * built from `DeploymentSettings`, so the tables hold for a changed deployment as long as its
 * hosts keep the relations checked first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/DeploymentSettings.h"
#include "support/InMemoryUserDefaults.h"
#include "web/AppEnvironment.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

using Case = AppEnvironment::Case;

// Held as `std::string` so that the tables below can join them with other text to form lookalike
// and subdomain hosts.
const std::string webDomain(DeploymentSettings::webDomain);
const std::string stagingDomain(DeploymentSettings::stagingDomain);
const std::string productionHost(DeploymentSettings::productionHost);
const std::string stagingHost(DeploymentSettings::stagingHost);
const std::string apiHost(DeploymentSettings::apiHost);
const std::string checkoutHost(DeploymentSettings::checkoutHost);
const std::string billingHost(DeploymentSettings::billingHost);

// The cast to `unsigned char` is needed because `std::toupper` is undefined for negative values,
// which a plain `char` can hold.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Text that does not parse is reported as a test failure with the text itself, and a harmless
// address is returned so that the rest of the table still runs. The fallback is evaluated on each
// call, so it has to parse as well.
Url url(const std::string& text) {
    std::optional<Url> parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*Url::parse("about:blank"));
}

// The deployment's hosts must keep the relations the policies are written for.
TEST(AppEnvironmentTest, HostConstantsKeepTheirRelations) {
    // Own-host and sign-in checks work by domain, so the production and API hosts are covered only
    // while they lie below the web domain.
    EXPECT_TRUE(AppEnvironment::isBelow(productionHost, webDomain));
    EXPECT_TRUE(AppEnvironment::isBelow(apiHost, webDomain));
    EXPECT_NE(apiHost, productionHost);
    EXPECT_TRUE(AppEnvironment::isBelow(stagingHost, stagingDomain));
    // The order matters in this comparison: the web domain comes first, then the staging domain.
    EXPECT_EQ(AppEnvironment::appBoundDomains(), (std::vector<std::string>{webDomain, stagingDomain}));
    // A set, so hosts that a deployment gives the same value would appear once. `std::less<>`
    // allows lookups by string view without building a string. The checkout and billing hosts are
    // not in it, although their pages may open in the window.
    EXPECT_EQ(AppEnvironment::fetchHosts(),
              (std::set<std::string, std::less<>>{stagingHost, apiHost, productionHost, "localhost", "127.0.0.1"}));
}

TEST(AppEnvironmentTest, CasesGiveTheirNamesUrlsAndEnvironmentHosts) {
    EXPECT_EQ(AppEnvironment::production().url(), url("https://" + productionHost + "/"));
    EXPECT_EQ(AppEnvironment::sandbox().url(), url("https://" + stagingHost + "/"));
    // The bundled environment has neither an address nor a host, so callers must handle an empty
    // result.
    EXPECT_EQ(AppEnvironment::bundled().url(), std::nullopt);
    EXPECT_EQ(AppEnvironment::custom(url("http://LocalHost:8080/x")).url(), url("http://LocalHost:8080/x"));

    EXPECT_EQ(AppEnvironment::production().environmentHost(), productionHost);
    EXPECT_EQ(AppEnvironment::sandbox().environmentHost(), stagingHost);
    EXPECT_EQ(AppEnvironment::bundled().environmentHost(), std::nullopt);
    // The environment host is in lower case and without the port: `LocalHost:8080` gives
    // `localhost`. The URL itself keeps its spelling.
    EXPECT_EQ(AppEnvironment::custom(url("http://LocalHost:8080/x")).environmentHost(), "localhost");
    // A custom URL without a host is still a valid environment; it just has no environment host.
    EXPECT_EQ(AppEnvironment::custom(url("mailto:someone@norv.example")).environmentHost(), std::nullopt);

    // The stored name says only that the choice is custom. The URL is kept under a key of its own.
    EXPECT_EQ(AppEnvironment::custom(url("http://a/")).storedName(), "custom");
    EXPECT_EQ(AppEnvironment::production().storedName(), "production");
    EXPECT_EQ(AppEnvironment::sandbox().storedName(), "sandbox");
    EXPECT_EQ(AppEnvironment::bundled().storedName(), "bundled");

    // Two custom environments are equal only when their URLs are equal, not merely because both
    // are custom.
    EXPECT_EQ(AppEnvironment::custom(url("http://a/")), AppEnvironment::custom(url("http://a/")));
    EXPECT_NE(AppEnvironment::custom(url("http://a/")), AppEnvironment::custom(url("http://b/")));
    EXPECT_NE(AppEnvironment::production(), AppEnvironment::sandbox());
}

// An empty optional means that the key is absent, which is a different input from a stored empty
// string.
struct StoredChoice {
    std::optional<std::string> environment;
    std::optional<std::string> customURL;
    AppEnvironment expected;
};

TEST(EnvironmentStoreTest, ReadsTheStoredChoiceAndFallsBackToProduction) {
    // Names are matched exactly, so `Sandbox` and the unknown `staging` both give production.
    // `custom` counts only with a URL that parses: an absent one, an empty one and one with a
    // space in its host fall back too. The last row shows that a stored custom URL has no effect
    // under another name.
    const StoredChoice cases[] = {
        {std::nullopt, std::nullopt, AppEnvironment::production()},
        {"production", std::nullopt, AppEnvironment::production()},
        {"sandbox", std::nullopt, AppEnvironment::sandbox()},
        {"bundled", std::nullopt, AppEnvironment::bundled()},
        {"Sandbox", std::nullopt, AppEnvironment::production()},
        {"staging", std::nullopt, AppEnvironment::production()},
        {"", std::nullopt, AppEnvironment::production()},
        {"custom", std::nullopt, AppEnvironment::production()},
        {"custom", "http://exa mple/", AppEnvironment::production()},
        {"custom", "", AppEnvironment::production()},
        {"custom", "http://localhost:8080/", AppEnvironment::custom(url("http://localhost:8080/"))},
        {"production", "http://localhost:8080/", AppEnvironment::production()},
    };
    for (const StoredChoice& choice : cases) {
        // A fresh store for each row, so that a key set by one row can't answer for a row that
        // leaves it out.
        InMemoryUserDefaults defaults;
        if (choice.environment) defaults.setString(EnvironmentStore::environmentKey, *choice.environment);
        if (choice.customURL) defaults.setString(EnvironmentStore::customURLKey, *choice.customURL);
        EXPECT_EQ(EnvironmentStore::current(defaults), choice.expected)
            << choice.environment.value_or("(none)") << " / " << choice.customURL.value_or("(none)");
    }
}

// Falling back is a matter of reading only. The name `custom` stays stored, so the choice takes
// effect as soon as a usable URL is stored beside it.
TEST(EnvironmentStoreTest, ReadingDoesNotCorrectTheStoredName) {
    InMemoryUserDefaults defaults;
    defaults.setString(EnvironmentStore::environmentKey, "custom");
    EXPECT_EQ(EnvironmentStore::current(defaults), AppEnvironment::production());
    EXPECT_EQ(defaults.string(EnvironmentStore::environmentKey), "custom");
}

// Choosing another environment writes the name and leaves the URL alone, so the last custom
// address can be offered again. Only a new custom choice replaces it.
TEST(EnvironmentStoreTest, WritingKeepsTheLastCustomUrlAcrossOtherChoices) {
    InMemoryUserDefaults defaults;
    EnvironmentStore::setCurrent(defaults, AppEnvironment::custom(url("http://localhost:8080/")));
    EXPECT_EQ(defaults.string(EnvironmentStore::environmentKey), "custom");
    EXPECT_EQ(defaults.string(EnvironmentStore::customURLKey), "http://localhost:8080/");

    EnvironmentStore::setCurrent(defaults, AppEnvironment::sandbox());
    EXPECT_EQ(defaults.string(EnvironmentStore::environmentKey), "sandbox");
    EXPECT_EQ(defaults.string(EnvironmentStore::customURLKey), "http://localhost:8080/");
    // The URL left in the store does not leak into the result, because the name decides first.
    EXPECT_EQ(EnvironmentStore::current(defaults), AppEnvironment::sandbox());

    EnvironmentStore::setCurrent(defaults, AppEnvironment::custom(url("https://Dev.Example:9/app")));
    // The address is stored as written, with its upper-case letters and port, and reads back as an
    // equal environment.
    EXPECT_EQ(defaults.string(EnvironmentStore::customURLKey), "https://Dev.Example:9/app");
    EXPECT_EQ(EnvironmentStore::current(defaults), AppEnvironment::custom(url("https://Dev.Example:9/app")));
}

// `isOwnHost` and `maySignIn` are separate answers: in this table a host that may sign in is also
// an own host, but not the other way round.
struct HostCase {
    std::optional<std::string> host;
    std::optional<std::string> environmentHost;
    bool isOwnHost;
    bool maySignIn;
};

TEST(AppEnvironmentTest, OwnHostsAndSignInHosts) {
    const HostCase cases[] = {
        {std::nullopt, productionHost, false, false},
        {"", std::nullopt, false, false},
        {"", "", false, false},
        {webDomain, std::nullopt, true, true},
        {upper(webDomain), std::nullopt, true, true},
        {productionHost, std::nullopt, true, true},
        {"Deep.Sub." + upper(productionHost), std::nullopt, true, true},
        {apiHost, std::nullopt, true, true},
        {"evil" + webDomain, std::nullopt, false, false},
        {webDomain + ".evil.example", std::nullopt, false, false},
        {"." + webDomain, std::nullopt, true, true},
        // The staging web-app host signs in only while it is the environment host.
        {stagingHost, productionHost, true, false},
        {stagingHost, stagingHost, true, true},
        {upper(stagingHost), upper(stagingHost), true, true},
        {"preview." + stagingHost, productionHost, true, true},
        // Other hosts below the staging hosting domain are own hosts without sign-in.
        {"other." + stagingDomain, productionHost, true, false},
        {stagingDomain, std::nullopt, true, false},
        {"x" + stagingDomain, std::nullopt, false, false},
        {"localhost", productionHost, false, false},
        {"localhost", "localhost", true, true},
        {"LOCALHOST", "localhost", true, true},
        {"127.0.0.1", "localhost", false, false},
        {"evil.example", "evil.example", true, true},
        {checkoutHost, std::nullopt, false, false},
    };
    for (const HostCase& c : cases) {
        // The views point into the strings of `c`, which outlive both calls.
        std::optional<std::string_view> host = c.host;
        std::optional<std::string_view> environmentHost = c.environmentHost;
        EXPECT_EQ(AppEnvironment::isOwnHost(host, environmentHost), c.isOwnHost)
            << c.host.value_or("(none)") << " under " << c.environmentHost.value_or("(none)");
        EXPECT_EQ(AppEnvironment::maySignIn(host, environmentHost), c.maySignIn)
            << c.host.value_or("(none)") << " under " << c.environmentHost.value_or("(none)");
    }
}

// The environment host is part of each case because the same address can stay in the window in one
// environment and leave it in another.
struct WindowCase {
    std::string url;
    std::optional<std::string> environmentHost;
    bool inWindow;
};

TEST(AppEnvironmentTest, UrlsThatStayInTheWindow) {
    const WindowCase cases[] = {
        {"about:blank", std::nullopt, true},
        {"ABOUT:srcdoc", std::nullopt, true},
        {"blob:https://elsewhere.example/1234", std::nullopt, true},
        {"data:text/html,hi", std::nullopt, true},
        {"https://" + productionHost + "/account", productionHost, true},
        {"HTTPS://" + upper(apiHost) + "/", productionHost, true},
        {"http://" + productionHost + "/", productionHost, true},
        {"https://" + checkoutHost + "/pay", productionHost, true},
        {"https://session." + checkoutHost + "/pay", productionHost, true},
        {"http://" + checkoutHost + "/pay", productionHost, false},
        {"https://" + billingHost + "/", productionHost, true},
        {"https://x" + billingHost + "/", productionHost, false},
        {"https://elsewhere.example/", productionHost, false},
        {"http://localhost:8080/x", "localhost", true},
        {"http://localhost:8080/x", productionHost, false},
        {"https:/no-host", productionHost, false},
        {"file:///etc/hosts", productionHost, false},
        {"mailto:someone@" + webDomain, productionHost, false},
        {"ftp://" + productionHost + "/", productionHost, false},
        {"/relative/path", productionHost, false},
    };
    for (const WindowCase& c : cases) {
        std::optional<std::string_view> environmentHost = c.environmentHost;
        // Each row goes through `url()`, so odd forms such as `https:/no-host` must parse as well;
        // otherwise the row would test the fallback address instead.
        EXPECT_EQ(AppEnvironment::isInWindow(url(c.url), environmentHost), c.inWindow) << c.url;
    }
}

}  // namespace
}  // namespace norv
