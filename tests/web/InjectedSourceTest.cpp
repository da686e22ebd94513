// The document-start script: its exact text, and what it defines when it runs in a JavaScript
// engine against the page's location.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NodeScript.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/Json.h"
#include "support/FakeBundle.h"
#include "support/FakeSystemInfo.h"
#include "support/TemporaryFolder.h"
#include "tunnel/TunnelEngine.h"
#include "web/WebBridge.h"

namespace norv {
namespace {

const std::string webDomain(DeploymentSettings::webDomain);
const std::string stagingDomain(DeploymentSettings::stagingDomain);
const std::string productionHost(DeploymentSettings::productionHost);
const std::string stagingHost(DeploymentSettings::stagingHost);

// The tests build the script from an environment and a bundle, then either compare its text or run
// it with runOn(). The engine name in the script depends on the system version installed in
// TunnelEngine, which is shared by the whole process, so it is set before each test and reset
// after it.
class InjectedSourceTest : public ::testing::Test {
protected:
    InjectedSourceTest() { useSystem({15, 0, 0}); }
    ~InjectedSourceTest() override { TunnelEngine::resetForTesting(); }

    static void useSystem(OperatingSystemVersion version) {
        // The reset comes first so that a test can replace the version the constructor installed.
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<FakeSystemInfo>(version));
    }

    // What the script defines on each host: the object's JSON, or null when it defines nothing;
    // `after` is the object once the page has tried to change it.
    struct Outcome {
        // Null when the script returned early, which is how a foreign host shows up.
        nlohmann::json value;
        bool frozen = false;
        // Stays null when there was no object to change.
        nlohmann::json after;
        bool pwned = false;  // the script set anything on the window but the object
    };
    // Gives one entry per distinct host, or an empty map when Node is absent or its output cannot
    // be parsed. Callers compare the size first, because operator[] on the map would quietly
    // create a blank outcome for a missing host.
    std::map<std::string, Outcome> runOn(const std::string& source, const std::vector<std::string>& hosts) {
        std::map<std::string, Outcome> outcomes;
        const std::optional<std::filesystem::path> node = NodeScript::executable();
        if (!node) return outcomes;
        folder.write("injected.js", source);
        folder.write("hosts.json", json::serialize(hosts));
        // Each host gets a fresh context with its own location and an empty window, so nothing
        // carries over from one host to the next. The page's changes run in sloppy mode, where
        // writing to a frozen object is ignored; in strict mode the first one would throw and end
        // the run. The input files are opened by relative name, so Node has to run in the folder
        // they were written to.
        const std::filesystem::path harness = folder.write("harness.js", R"JS(
const fs = require('fs');
const vm = require('vm');
const source = fs.readFileSync('injected.js', 'utf8');
const outcomes = {};
for (const hostname of JSON.parse(fs.readFileSync('hosts.json', 'utf8'))) {
  const page = vm.createContext({ location: { hostname }, window: {} });
  vm.runInContext(source, page);
  const native = page.window.norvNative;
  const pwned = Object.keys(page.window).some((key) => key !== 'norvNative');
  if (native === undefined) { outcomes[hostname] = { value: null, pwned }; continue; }
  const value = JSON.parse(JSON.stringify(native));
  const frozen = Object.isFrozen(native);
  vm.runInContext(`
    window.norvNative.env = 'changed';
    delete window.norvNative.platform;
    window.norvNative.added = true;
    window.norvNative.capabilities.vpn = false;`, page);
  outcomes[hostname] = { value, frozen, pwned, after: JSON.parse(JSON.stringify(page.window.norvNative)) };
}
process.stdout.write(JSON.stringify(outcomes));
)JS");
        const NodeScript::Run run = NodeScript::run(*node, harness);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        const std::optional<nlohmann::json> parsed = json::parse(run.output);
        if (!parsed) {
            // The function returns a value, so a fatal ASSERT cannot be used here; the failure is
            // recorded and the empty map returned.
            ADD_FAILURE() << run.output;
            return outcomes;
        }
        for (const auto& [host, outcome] : parsed->items()) {
            // Hosts without an object lack the frozen and after entries, hence the defaults. A
            // missing pwned counts as true, so incomplete output fails the check instead of
            // passing it.
            outcomes[host] = Outcome{outcome["value"], outcome.value("frozen", false), outcome.value("after", nlohmann::json()),
                                     outcome.value("pwned", true)};
        }
        return outcomes;
    }

    // Asked in the test body, since GTEST_SKIP only leaves the function it stands in.
    static bool haveNode() { return NodeScript::executable().has_value(); }

    TemporaryFolder folder;
    FakeBundle bundle;
};

TEST_F(InjectedSourceTest, TextIsBuiltExactly) {
    bundle.setInfoString("CFBundleShortVersionString", "2.3.1");
    bundle.setInfoString("CFBundleVersion", "231");
    // The keys appear in alphabetical order because nlohmann::json sorts them, and the engine is
    // "sdk" because the fixture installs system 15. Any change to the script's spacing has to be
    // repeated here.
    const std::string expected =
        "(() => {\n  const h = location.hostname.toLowerCase(), [env, domains] = [\"" + productionHost + "\",[\"" +
        webDomain + "\",\"" + stagingDomain +
        "\"]];\n  if (h !== env && !domains.some((d) => h === d || h.endsWith('.' + d))) return;\n"
        "  window.norvNative = Object.freeze({\"appVersion\":\"2.3.1\",\"build\":\"231\",\"capabilities\":{"
        "\"auth\":true,\"background\":true,\"dock\":false,\"engine\":\"sdk\",\"fetch\":true,\"liveActivity\":false,"
        "\"prices\":false,\"store\":false,\"updates\":true,\"vpn\":true},\"env\":\"production\",\"platform\":\"macos\"});"
        "\n  \n})();";
    EXPECT_EQ(WebBridge::injectedSource(AppEnvironment::production(), bundle), expected);
}

TEST_F(InjectedSourceTest, EnvironmentWithoutHostGatesOnTheFirstPartyDomainsOnly) {
    const std::string source = WebBridge::injectedSource(AppEnvironment::bundled(), bundle);
    // With null in place of a host, h !== env is true for every hostname, so the domain list alone
    // decides. A custom mailto URL has no host and ends up the same way.
    EXPECT_NE(source.find("[env, domains] = [null,[\"" + webDomain + "\",\"" + stagingDomain + "\"]];"),
              std::string::npos);
    EXPECT_NE(source.find("\"env\":\"bundled\""), std::string::npos);
    const std::string custom = WebBridge::injectedSource(AppEnvironment::custom(*Url::parse("mailto:x@y")), bundle);
    EXPECT_NE(custom.find("[env, domains] = [null,"), std::string::npos);
}

TEST_F(InjectedSourceTest, OwnHostsGetTheFrozenObjectAndForeignHostsNothing) {
    if (!haveNode()) GTEST_SKIP() << "Node.js is not installed";
    bundle.setInfoString("CFBundleShortVersionString", "2.3.1");
    bundle.setInfoString("CFBundleVersion", "231");
    const std::string source = WebBridge::injectedSource(AppEnvironment::production(), bundle);
    // The environment's host matches only exactly, so the name with "APP." in front must pass
    // through the domain list after lower-casing. The bare staging domain belongs here although
    // the guarded fetch refuses it.
    const std::vector<std::string> ownHosts{productionHost, "APP." + productionHost, webDomain, "preview." + stagingDomain,
                                            stagingDomain};
    // The first name ends in the domain but has no dot before it; the second merely begins with
    // it. localhost is foreign here because production does not name it as its host.
    const std::vector<std::string> foreignHosts{"evil" + webDomain, webDomain + ".evil.example", "localhost",
                                                "127.0.0.1", "", "example.com"};
    std::vector<std::string> hosts = ownHosts;
    hosts.insert(hosts.end(), foreignHosts.begin(), foreignHosts.end());
    std::map<std::string, Outcome> outcomes = runOn(source, hosts);
    // Stops before the lookups below if the run failed or a host was listed twice.
    ASSERT_EQ(outcomes.size(), hosts.size());

    const nlohmann::json expected = {
        {"env", "production"},
        {"platform", "macos"},
        {"appVersion", "2.3.1"},
        {"build", "231"},
        {"capabilities",
         {{"vpn", true}, {"liveActivity", false}, {"fetch", true}, {"dock", false}, {"auth", true}, {"engine", "sdk"},
          {"store", false}, {"prices", false}, {"updates", true}, {"background", true}}}};
    for (const std::string& host : ownHosts) {
        SCOPED_TRACE(host);
        EXPECT_EQ(outcomes[host].value, expected);
        EXPECT_TRUE(outcomes[host].frozen);
        // The object's own keys cannot change; the nested capabilities can.
        nlohmann::json changed = expected;
        changed["capabilities"]["vpn"] = false;
        EXPECT_EQ(outcomes[host].after, changed);
    }
    for (const std::string& host : foreignHosts) {
        // No object may appear, and nothing else may be left on the window either.
        EXPECT_TRUE(outcomes[host].value.is_null()) << host;
        EXPECT_FALSE(outcomes[host].pwned) << host;
    }
}

TEST_F(InjectedSourceTest, CustomEnvironmentAddsItsHostAndLegacySystemsSayLegacy) {
    if (!haveNode()) GTEST_SKIP() << "Node.js is not installed";
    // Must come before the script is built, since the engine name is written into its text.
    useSystem({14, 7, 0});
    const std::string source =
        WebBridge::injectedSource(AppEnvironment::custom(*Url::parse("http://LocalHost:8080/")), bundle);
    std::map<std::string, Outcome> outcomes = runOn(source, {"localhost", "127.0.0.1", productionHost});
    ASSERT_EQ(outcomes.size(), 3u);
    const nlohmann::json& local = outcomes["localhost"].value;
    EXPECT_EQ(local["env"], "custom");
    EXPECT_EQ(local["appVersion"], "0");  // no version entries in the Info dictionary
    EXPECT_EQ(local["build"], "0");
    EXPECT_EQ(local["capabilities"]["engine"], "legacy");
    EXPECT_TRUE(outcomes["127.0.0.1"].value.is_null());
    // The production host still passes through the domain list, but env names the app's
    // environment and not the page's host.
    EXPECT_EQ(outcomes[productionHost].value["env"], "custom");
}

TEST_F(InjectedSourceTest, HostileVersionTextsStayInsideTheObject) {
    if (!haveNode()) GTEST_SKIP() << "Node.js is not installed";
    // Unescaped, the quote and brackets would close the object and run the assignment to
    // window.pwned, and the final backslash would swallow the closing quote. The build adds a line
    // break and U+2029, which can also end a line in JavaScript.
    const std::string version = "1.0\"}); window.pwned = true; ({\"x\":\"\xE2\x80\xA8</script>\\";
    const std::string build = "7'\n\xE2\x80\xA9";
    bundle.setInfoString("CFBundleShortVersionString", version);
    bundle.setInfoString("CFBundleVersion", build);
    const std::string source = WebBridge::injectedSource(AppEnvironment::production(), bundle);
    // An HTML parser would end a script element at a closing tag even inside a string, so the
    // sequence must not appear in the text at all.
    EXPECT_EQ(source.find("</"), std::string::npos);
    EXPECT_EQ(source.find("\xE2\x80\xA8"), std::string::npos);
    std::map<std::string, Outcome> outcomes = runOn(source, {productionHost});
    ASSERT_EQ(outcomes.size(), 1u);
    // The escaping must be undone by the engine: the page reads back exactly the characters from
    // the bundle.
    EXPECT_EQ(outcomes[productionHost].value["appVersion"], version);
    EXPECT_EQ(outcomes[productionHost].value["build"], build);
    EXPECT_FALSE(outcomes[productionHost].pwned);
}

}  // namespace
}  // namespace norv
