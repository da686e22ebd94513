/*
 * Checks how a tunnel specification and the page's options become the protocol settings saved for
 * the system, and what goes with each start. `tunnelProtocol` chooses provider, server address and
 * engine keys from the kind of spec, and merges the page's options beside them; `apply` then
 * writes the result into a stored configuration. Two helpers build one spec per engine, so the
 * tests can run the same options through both.
 */
#include "tunnel/ProviderConfiguration.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "foundation/Json.h"
#include "foundation/Uuid.h"
#include "support/FakeNetworkExtension.h"
#include "tunnel/VPNCredentials.h"

namespace norv {
namespace {

using Dictionary = ProviderConfigurationDictionary;
using Texts = std::map<std::string, std::string>;

// Copies the viewed bytes, so the result owns its data and does not depend on the text staying
// alive.
Bytes bytesOf(std::string_view text) {
    ByteView view = asBytes(text);
    return Bytes(view.begin(), view.end());
}

// Runs the real credential conversion, so model and endpoint belong together as they would in use.
// The check is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
TunnelSpec legacySpec() {
    auto converted = VPNCredentials::xrayConfiguration({{"uid", "user-id"}, {"payload", "wAACCgG7Aw=="}});
    EXPECT_TRUE(converted);
    return TunnelSpec{TunnelSpec::Xray{converted->model, converted->endpoint}};
}

// The text after the file's contents is its server address, expected back as `serverAddress`; the
// final true is `excludeLocalNetworks`.
TunnelSpec sdkSpec() {
    SDKFiles::File file{std::string(SDKFiles::xrayPath), bytesOf(R"({"kind":"model"})"), "node.example.net:443"};
    return TunnelSpec{TunnelSpec::Sdk{file, "com.brenhold.norv.sdk-xray", true}};
}

// The types are spelled out because each value is a variant: two plain texts and one nested map,
// so both kinds are carried through the merge.
const Dictionary pageOptions{
    {"nodeAddress", std::string("203.0.113.7")},
    {"serverName", std::string("Tokyo 1")},
    {"failover", Texts{{"apiBase", "https://api.example/"}, {"installId", "i"}}},
};

TEST(ProviderConfiguration, TheLegacyEngineGetsTheModelJsonAndTheDnsServers) {
    const TunnelSpec tunnelSpec = legacySpec();
    auto protocol = ProviderConfiguration::tunnelProtocol(tunnelSpec, {});
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->providerBundleIdentifier, "com.brenhold.norv.tunnel");
    EXPECT_EQ(protocol->serverAddress, "192.0.2.10:443");
    EXPECT_TRUE(protocol->excludeLocalNetworks);

    // Without address, name or failover: exactly the engine's two keys.
    const auto& configuration = protocol->providerConfiguration;
    // The exact count shows that options the page did not give leave no empty entries behind.
    ASSERT_EQ(configuration.size(), 2u);
    EXPECT_EQ(std::get<std::vector<std::string>>(configuration.at("dns")), (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    const Bytes& model = std::get<Bytes>(configuration.at("xrayConfig"));
    // The first comparison pins the exact bytes the engine gets, the second that they still parse
    // back to the same model.
    EXPECT_EQ(toString(model), json::serialize(std::get<TunnelSpec::Xray>(tunnelSpec.value).model.encode()));
    EXPECT_EQ(json::parse(toString(model)), std::get<TunnelSpec::Xray>(tunnelSpec.value).model.encode());
}

TEST(ProviderConfiguration, ThePageOptionsTravelBesideEachEnginesKeys) {
    auto legacy = ProviderConfiguration::tunnelProtocol(legacySpec(), pageOptions);
    ASSERT_TRUE(legacy);
    // Three page options plus the legacy engine's `dns` and `xrayConfig` make five.
    EXPECT_EQ(legacy->providerConfiguration.size(), 5u);
    for (const auto& [key, value] : pageOptions) EXPECT_EQ(legacy->providerConfiguration.at(key), value) << key;

    auto sdk = ProviderConfiguration::tunnelProtocol(sdkSpec(), pageOptions);
    ASSERT_TRUE(sdk);
    // Equality with these four entries also proves that the legacy engine's keys stay out of an
    // SDK configuration.
    Dictionary expected = pageOptions;
    expected.emplace("sdkXrayFile", bytesOf(R"({"kind":"model"})"));
    EXPECT_EQ(sdk->providerConfiguration, expected);
    EXPECT_EQ(sdk->providerBundleIdentifier, "com.brenhold.norv.sdk-xray");
    EXPECT_EQ(sdk->serverAddress, "node.example.net:443");
    EXPECT_TRUE(sdk->excludeLocalNetworks);
}

TEST(ProviderConfiguration, TheEnginesValueWinsOverAnOptionOfTheSameName) {
    // The page's values are all plain text while the engines' are bytes or a list, so the type
    // alone tells which one won. A merge that inserted the engine's keys into a copy of the
    // options without overwriting would fail here.
    const Dictionary clashing{{"xrayConfig", std::string("page")}, {"dns", std::string("page")},
                              {"sdkXrayFile", std::string("page")}};
    auto legacy = ProviderConfiguration::tunnelProtocol(legacySpec(), clashing);
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(std::holds_alternative<Bytes>(legacy->providerConfiguration.at("xrayConfig")));
    EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(legacy->providerConfiguration.at("dns")));
    auto sdk = ProviderConfiguration::tunnelProtocol(sdkSpec(), clashing);
    ASSERT_TRUE(sdk);
    EXPECT_TRUE(std::holds_alternative<Bytes>(sdk->providerConfiguration.at("sdkXrayFile")));
}

TEST(ProviderConfiguration, TheSdkSpecsOwnProviderAndFlagAreUsed) {
    TunnelSpec tunnelSpec = sdkSpec();
    // Both values are changed from what the helper sets, so a provider or flag fixed in the code
    // would be noticed.
    std::get<TunnelSpec::Sdk>(tunnelSpec.value).excludeLocalNetworks = false;
    std::get<TunnelSpec::Sdk>(tunnelSpec.value).provider = "com.example.other";
    auto protocol = ProviderConfiguration::tunnelProtocol(tunnelSpec, {});
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->providerBundleIdentifier, "com.example.other");
    EXPECT_FALSE(protocol->excludeLocalNetworks);
}

TEST(ProviderConfiguration, EncodingRefusesWhatJsonCannotHold) {
    auto good = ProviderConfiguration::encode({{"a", 1.5}, {"b", {1, 2}}});
    ASSERT_TRUE(good);
    EXPECT_EQ(toString(*good), R"({"a":1.5,"b":[1,2]})");

    // JSON has no form for infinity or NaN, and nlohmann's writer would quietly put null in their
    // place, so the refusal needs a check of its own. The bad number sits in an array inside a
    // nested object, so looking only at the top level would miss it.
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        auto refused = ProviderConfiguration::encode({{"outer", {{"inner", {bad}}}}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().domain, "NSCocoaErrorDomain");
        EXPECT_EQ(refused.error().code, 4866);
    }
}

TEST(ProviderConfiguration, ApplyWritesTheProtocolAndTheConfigurationsOwnSettings) {
    auto extension = FakeNetworkExtension::create(nullptr);
    auto configuration = extension->addStored(std::nullopt);
    // On-demand is switched on beforehand; otherwise the two EXPECT_FALSE checks below could pass
    // on defaults without `apply` clearing anything.
    configuration->setOnDemandEnabled(true);
    configuration->setHasOnDemandRules(true);
    auto protocol = ProviderConfiguration::tunnelProtocol(sdkSpec(), {});
    ASSERT_TRUE(protocol);

    ProviderConfiguration::apply(*configuration, *protocol);
    EXPECT_EQ(configuration->protocolConfiguration(), *protocol);
    EXPECT_EQ(configuration->localizedDescription(), "dOZU tunnel");
    EXPECT_TRUE(configuration->isEnabled());
    EXPECT_FALSE(configuration->isOnDemandEnabled());
    EXPECT_FALSE(configuration->hasOnDemandRules());
}

TEST(ProviderConfiguration, EveryStartGetsAFreshUpperCaseActivationIdentifier) {
    std::set<std::string> seen;
    for (int start = 0; start < 3; ++start) {
        VPNStartOptions options = ProviderConfiguration::startOptions();
        ASSERT_EQ(options.size(), 1u);
        const std::string& identifier = options.at("activationAttemptId");
        // 32 hexadecimal digits and four hyphens make 36 characters.
        EXPECT_EQ(identifier.size(), 36u);
        ASSERT_TRUE(Uuid::parse(identifier)) << identifier;
        // Printing the parsed value must give back the same text, which a lower-case identifier
        // would not survive.
        EXPECT_EQ(Uuid::parse(identifier)->uuidString(), identifier) << "upper case, 8-4-4-4-12";
        seen.insert(identifier);
    }
    // A set drops duplicates, so three entries after three starts mean that no identifier was
    // repeated.
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace norv
