/*
 * Checks how a record sent by the page becomes a FailoverConfig, or is refused, and what the
 * tunnel is then handed. Each parsing test starts from the complete record made by `record()`,
 * changes what it is about, and passes a pointer to `fromDictionary`, whose empty result means
 * refusal. Accepted records are read back through the fields and through `dictionary()`, the text
 * map meant for the tunnel.
 */
#include "tunnel/FailoverConfig.h"

#include <gtest/gtest.h>

#include "foundation/DeploymentSettings.h"
#include "foundation/Text.h"

namespace norv {
namespace {

// Taken from the deployment settings so the cases follow a change of domain, and held as
// std::string so they can be joined to literals with +.
const std::string webDomain(DeploymentSettings::webDomain);
const std::string stagingDomain(DeploymentSettings::stagingDomain);

// Carries every key, required and optional, with the protocol in lower case so that a test can see
// it being upper-cased.
nlohmann::json record(std::string apiBase = "https://api." + webDomain + "/") {
    return {
        {"apiBase", apiBase},   {"installId", "install-1"}, {"token", "secret-token"}, {"cityId", "city-9"},
        {"protocol", "v2ray"},  {"connectId", "connect-5"}, {"appVersion", "1.4.2"},
    };
}

TEST(FailoverConfig, AllowedDomainsAreTheDeploymentsWebAndStagingDomains) {
    EXPECT_EQ(FailoverConfig::allowedDomains[0], DeploymentSettings::webDomain);
    EXPECT_EQ(FailoverConfig::allowedDomains[1], DeploymentSettings::stagingDomain);
}

TEST(FailoverConfig, ApiBaseMustBeHttpsOnAnAllowedDomainAndGetsItsFinalSlash) {
    struct Case {
        std::string apiBase;
        std::optional<std::string> forwarded;  // none: the record is refused
    };
    const Case cases[] = {
        {"https://" + webDomain, "https://" + webDomain + "/"},
        {"https://" + webDomain + "/", "https://" + webDomain + "/"},
        {"HTTPS://" + webDomain, "HTTPS://" + webDomain + "/"},
        // Only the test is blind to case: the page's text is forwarded as sent.
        {"https://API." + Text::uppercased(stagingDomain) + "/v1",
         "https://API." + Text::uppercased(stagingDomain) + "/v1/"},
        {"https://a.b." + stagingDomain, "https://a.b." + stagingDomain + "/"},
        // Port, path, query and user information play no part and stay exactly as written.
        {"https://user@api." + webDomain + ":8443/base?x=1", "https://user@api." + webDomain + ":8443/base?x=1/"},
        {"http://" + webDomain, std::nullopt},
        {"ftp://" + webDomain, std::nullopt},
        {webDomain, std::nullopt},
        {"//" + webDomain + "/", std::nullopt},
        // Whole labels only.
        {"https://evil" + webDomain, std::nullopt},
        {"https://" + webDomain + ".evil.test", std::nullopt},
        {"https://" + webDomain + "x", std::nullopt},
        {"https://" + webDomain + "@evil.test", std::nullopt},
        {"https://evil.test/" + webDomain, std::nullopt},
        {"https://evil.test?." + webDomain, std::nullopt},
        {"https:///", std::nullopt},
        {"https://" + webDomain + " /", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apiBase);
        const nlohmann::json page = record(c.apiBase);
        std::optional<FailoverConfig> config = FailoverConfig::fromDictionary(&page);
        // Must be an ASSERT: it guarantees that `c.forwarded` holds a value whenever `config`
        // does, which the dereference below relies on.
        ASSERT_EQ(config.has_value(), c.forwarded.has_value());
        if (config) {
            EXPECT_EQ(config->apiBase.absoluteString(), *c.forwarded);
        }
    }
}

TEST(FailoverConfig, RequiredTextsMustBeNonEmptyText) {
    // Token and appVersion are left out of this list because a record without them is still
    // accepted.
    for (const char* key : {"apiBase", "installId", "cityId", "protocol", "connectId"}) {
        // Null here is a key that is present with a null value, apart from the missing key tested
        // below. The array shows that a text wrapped in a list is not unwrapped, and 7 and true
        // that other types are not turned into text.
        for (const nlohmann::json& value : {nlohmann::json(""), nlohmann::json(7), nlohmann::json(true),
                                            nlohmann::json::array({"x"}), nlohmann::json(nullptr)}) {
            SCOPED_TRACE(std::string(key) + " = " + value.dump());
            nlohmann::json page = record();
            page[key] = value;
            EXPECT_EQ(FailoverConfig::fromDictionary(&page), std::nullopt);
        }
        nlohmann::json page = record();
        page.erase(key);
        SCOPED_TRACE(std::string(key) + " missing");
        EXPECT_EQ(FailoverConfig::fromDictionary(&page), std::nullopt);
    }
    // A null pointer and a JSON value that is not an object are both refused like any bad record,
    // without throwing.
    EXPECT_EQ(FailoverConfig::fromDictionary(nullptr), std::nullopt);
    const nlohmann::json notARecord = nlohmann::json::array();
    EXPECT_EQ(FailoverConfig::fromDictionary(&notARecord), std::nullopt);
}

TEST(FailoverConfig, ForwardsTheCheckedRecordAsTheTunnelReadsIt) {
    const nlohmann::json page = record();
    std::optional<FailoverConfig> config = FailoverConfig::fromDictionary(&page);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->proto, "V2RAY");
    // Comparing the whole map also proves that no further key is passed on.
    EXPECT_EQ(config->dictionary(), (std::map<std::string, std::string>{
                                        {"apiBase", "https://api." + webDomain + "/"},
                                        {"installId", "install-1"},
                                        {"cityId", "city-9"},
                                        {"protocol", "V2RAY"},
                                        {"connectId", "connect-5"},
                                        {"token", "secret-token"},
                                        {"appVersion", "1.4.2"},
                                    }));
    // Parsing the same page again gives an equal value, so the first pass neither changed the page
    // nor left state behind.
    EXPECT_EQ(FailoverConfig::fromDictionary(&page), config);
}

TEST(FailoverConfig, TokenNeedsTextWithContentWhileAnyAppVersionTextIsKept) {
    struct Case {
        nlohmann::json token;  // null: key left out
        nlohmann::json appVersion;
        std::optional<std::string> expectedToken;
        std::optional<std::string> expectedAppVersion;
    };
    // An empty token counts as no token, yet an empty appVersion is kept as empty text. Values of
    // another type are dropped without refusing the record: token 5 and version 2.0 both end up
    // absent.
    const Case cases[] = {
        {"", "", std::nullopt, ""},
        {"t", "2.0", "t", "2.0"},
        {5, 2.0, std::nullopt, std::nullopt},
        {nullptr, nullptr, std::nullopt, std::nullopt},
        {true, nlohmann::json::object(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.dump() + " / " + c.appVersion.dump());
        nlohmann::json page = record();
        // Both keys are removed first so that null in the table means a missing key, not a stored
        // null.
        page.erase("token");
        page.erase("appVersion");
        if (!c.token.is_null()) page["token"] = c.token;
        if (!c.appVersion.is_null()) page["appVersion"] = c.appVersion;
        std::optional<FailoverConfig> config = FailoverConfig::fromDictionary(&page);
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(config->token, c.expectedToken);
        EXPECT_EQ(config->appVersion, c.expectedAppVersion);
        const auto dictionary = config->dictionary();
        // An absent value must leave its key out of the map altogether, not appear there as empty
        // text.
        EXPECT_EQ(dictionary.count("token"), c.expectedToken ? 1u : 0u);
        EXPECT_EQ(dictionary.count("appVersion"), c.expectedAppVersion ? 1u : 0u);
        if (c.expectedAppVersion) {
            EXPECT_EQ(dictionary.at("appVersion"), *c.expectedAppVersion);
        }
    }
}

TEST(FailoverConfig, UpperCasesTheProtocolWithFullCaseMapping) {
    nlohmann::json page = record();
    // The sharp s becomes two letters, so six characters turn into the seven of STRASSE; mapping
    // character by character could not do that. It also shows that the protocol is not checked
    // against a list of known names.
    page["protocol"] = "stra\u00dfe";
    std::optional<FailoverConfig> config = FailoverConfig::fromDictionary(&page);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->proto, "STRASSE");
}

}  // namespace
}  // namespace norv
