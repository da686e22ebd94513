/*
 * Checks how the stored routing model is read, written and replaced by a default, and how rules
 * and routing enumerations behave. Tests put JSON under the route key of the fixture's suite and
 * call XModel::current(), which gives either the complete model or the default, never a mixture.
 * Rules carry an identity that takes part in equality, so comparing models also compares those
 * identities. The enumeration tests keep two similar sets of domain strategy texts apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "tunnel_config/RouteDomainStrategy.h"
#include "tunnel_config/RoutePredefinedRule.h"
#include "tunnel_config/XModel.h"
#include "TunnelSideFixture.h"

namespace norv {
namespace {

// It has no letters, so writing an identity in upper case leaves this text unchanged.
constexpr const char* zeroUuid = "00000000-0000-0000-0000-000000000000";

// A stored model with one rule that uses every optional field but "domain" and "balancerTag".
constexpr const char* storedModel = R"({
    "domainStrategy": "IPIfNonMatch",
    "domainMatcher": "linear",
    "rules": [{
        "domainMatcher": "hybrid", "type": "field", "ip": ["10.0.0.0/8"], "port": "53,443",
        "sourcePort": "1000-2000", "network": "tcp,udp", "source": ["192.0.2.1"], "user": ["me@x"],
        "inboundTag": ["socks"], "protocol": ["http"], "attrs": "attrs['a']", "outboundTag": "proxy",
        "__id__": "5b1a6f0e-3c2d-4e5f-8a9b-0c1d2e3f4a5b", "__name__": "Office", "__enabled__": true,
        "unknown": 1
    }],
    "balancers": [{"tag": "b1", "selector": ["p1", "p2"]}]
})";

class XModelTest : public TunnelSideTest {};

TEST_F(XModelTest, CurrentReadsTheStoredModel) {
    storeJson(XConstant::route, storedModel);
    XModel model = XModel::current();
    EXPECT_TRUE(model.domainStrategy == XModel::DomainStrategy::ipIfNonMatch);
    EXPECT_TRUE(model.domainMatcher == XModel::DomainMatcher::linear);
    // Stops before rules[0] is touched if the model fell back to the default, whose rule list is
    // empty.
    ASSERT_EQ(model.rules.size(), 1u);
    const XModel::Rule& rule = model.rules[0];
    EXPECT_FALSE(rule.domain.has_value());
    EXPECT_FALSE(rule.balancerTag.has_value());
    EXPECT_EQ(rule.ip, (std::vector<std::string>{"10.0.0.0/8"}));
    EXPECT_EQ(rule.attrs, "attrs['a']");
    EXPECT_TRUE(rule.outboundTag == XModel::Outbound::proxy);
    // The stored identity is in lower case; it is parsed to a UUID and always written in upper
    // case.
    EXPECT_EQ(rule.id().uuidString(), "5B1A6F0E-3C2D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(rule.name_, "Office");
    EXPECT_TRUE(rule.enabled_);
    ASSERT_EQ(model.balancers.size(), 1u);
    EXPECT_EQ(model.balancers[0], (XModel::Balancer{"b1", {"p1", "p2"}}));

    // Written back, the absent optionals stay out and the rest comes back as stored.
    nlohmann::json written = model.encode();
    const nlohmann::json& writtenRule = written["rules"][0];
    EXPECT_FALSE(writtenRule.contains("domain"));
    EXPECT_FALSE(writtenRule.contains("balancerTag"));
    // The expected document is the stored one with the two differences a round trip makes: the
    // unknown key is dropped, and the identity changes to upper case.
    nlohmann::json expected = *json::parse(storedModel);
    expected["rules"][0].erase("unknown");
    expected["rules"][0]["__id__"] = "5B1A6F0E-3C2D-4E5F-8A9B-0C1D2E3F4A5B";
    EXPECT_EQ(written, expected);
    EXPECT_EQ(XModel::decode(written).value(), model);
}

// One unusable part anywhere, even a single key in a single rule, replaces the whole model with
// the default; the faulty rule is not merely skipped.
TEST_F(XModelTest, CurrentFallsBackToTheDefaultOnMissingOrBadData) {
    struct Case {
        const char* what;
        std::function<void()> store;
    };
    // Holds only the keys a rule cannot do without, so taking any one of them away should make it
    // unreadable.
    const std::string rule = R"({"domainMatcher":"hybrid","type":"field","outboundTag":"direct",
                                 "__id__":"00000000-0000-0000-0000-000000000000","__name__":"","__enabled__":false})";
    // Puts the body between the brackets of "rules" in an otherwise valid model, so a failure can
    // only come from the rule.
    auto withRule = [&](std::string body) {
        return R"({"domainStrategy":"AsIs","domainMatcher":"hybrid","balancers":[],"rules":[)" + body + "]}";
    };
    // Removes one key from the parsed model and serializes it again, which keeps the JSON well
    // formed and makes the missing key the sole cause.
    auto without = [&](const std::string& key) {
        nlohmann::json document = *json::parse(withRule(rule));
        document["rules"][0].erase(key);
        return json::serialize(document);
    };
    // The lambdas capture by reference and run later in the loop, so rule, withRule and without
    // must outlive this list.
    const std::vector<Case> cases{
        {"nothing stored", [] {}},
        {"a text instead of data", [&] { suite()->setString(XConstant::route, withRule(rule)); }},
        {"bytes that are not JSON", [&] { storeJson(XConstant::route, "{\"domainStrategy\":"); }},
        {"the other enumeration's form", [&] { storeJson(XConstant::route, R"({"domainStrategy":"asIs","domainMatcher":"hybrid","rules":[],"balancers":[]})"); }},
        {"no balancers", [&] { storeJson(XConstant::route, R"({"domainStrategy":"AsIs","domainMatcher":"hybrid","rules":[]})"); }},
        {"a rule without __enabled__", [&] { storeJson(XConstant::route, without("__enabled__")); }},
        {"a rule without __name__", [&] { storeJson(XConstant::route, without("__name__")); }},
        {"a rule without type", [&] { storeJson(XConstant::route, without("type")); }},
        {"a rule whose identity is no UUID", [&] {
             storeJson(XConstant::route, withRule(R"({"domainMatcher":"hybrid","type":"field","outboundTag":"direct",
                                                      "__id__":"rule-1","__name__":"","__enabled__":false})"));
         }},
        {"a rule with a single domain text", [&] {
             // A lone text is not accepted as a list with one entry, even though "domain" itself
             // may be absent.
             storeJson(XConstant::route, withRule(R"({"domainMatcher":"hybrid","type":"field","outboundTag":"direct",
                 "domain":"a.example","__id__":"00000000-0000-0000-0000-000000000000","__name__":"","__enabled__":false})"));
         }},
        {"a rule sent nowhere known", [&] {
             // Enumeration texts are case-sensitive: "proxy" would be read, "Proxy" is not.
             storeJson(XConstant::route, withRule(R"({"domainMatcher":"hybrid","type":"field","outboundTag":"Proxy",
                 "__id__":"00000000-0000-0000-0000-000000000000","__name__":"","__enabled__":false})"));
         }},
    };
    // The fixture for each case reads back well first, so the fallbacks above come from the one change.
    storeJson(XConstant::route, withRule(rule));
    ASSERT_EQ(XModel::current().rules.size(), 1u);
    for (const Case& c : cases) {
        // Without this, the valid model stored just above would still be there for the first case,
        // which stores nothing.
        suite()->remove(XConstant::route);
        c.store();
        XModel model = XModel::current();
        EXPECT_EQ(model, XModel::default_()) << c.what;
        // The comparison above would hold whatever the default contained, so its contents are
        // checked as well.
        EXPECT_TRUE(model.domainStrategy == XModel::DomainStrategy::asIs) << c.what;
        EXPECT_TRUE(model.domainMatcher == XModel::DomainMatcher::hybrid) << c.what;
        EXPECT_TRUE(model.rules.empty() && model.balancers.empty()) << c.what;
    }
    // The route key is what the last case stored itself; any further key would mean that a
    // fallback had written something.
    EXPECT_EQ(suite()->keys(), std::vector<std::string>{std::string(XConstant::route)});  // nothing written
}

TEST(XModelRule, NewRulesDifferByIdentityAndNameThemselvesAfterIt) {
    XModel::Rule first;
    // A copy keeps the identity of its source, which is why the two are equal.
    XModel::Rule second = first;
    EXPECT_EQ(first, second);
    // Takes only the identity of a new rule, so the inequality below can come from nothing else.
    second.id_ = XModel::Rule().id_;
    EXPECT_NE(first, second);

    XModel::Rule zero;
    // A fixed identity allows the default name to be compared with a literal text: "Rule_"
    // followed by the UUID.
    zero.id_ = *Uuid::parse(zeroUuid);
    EXPECT_EQ(zero.defaultName_(), std::string("Rule_") + zeroUuid);
    EXPECT_EQ(first.defaultName_(), "Rule_" + first.id_.uuidString());
    EXPECT_EQ(first.type, "field");
    EXPECT_TRUE(first.outboundTag == XModel::Outbound::direct);
    EXPECT_FALSE(first.enabled_);
}

// Returns the texts in the order of allCases() and checks on the way that each one reads back to
// the value it came from.
template <typename E>
std::vector<std::string> formsOf() {
    std::vector<std::string> texts;
    for (E value : E::allCases()) {
        texts.emplace_back(value.rawValue());
        EXPECT_TRUE(E::fromRawValue(value.rawValue()) == value);
    }
    return texts;
}

// The order is compared too, so rearranging the cases of an enumeration fails here even if no text
// changes.
TEST(RoutingEnumerations, FormsInDeclarationOrderAndNoCrossReading) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(formsOf<XModel::DomainStrategy>(), (Texts{"AsIs", "IPIfNonMatch", "IPOnDemand"}));
    EXPECT_EQ(formsOf<XModel::DomainMatcher>(), (Texts{"hybrid", "linear"}));
    EXPECT_EQ(formsOf<XModel::Outbound>(), (Texts{"direct", "proxy", "block"}));
    EXPECT_EQ(formsOf<RouteDomainStrategy>(), (Texts{"asIs", "ipIfNonMatch", "ipOnDemand"}));
    EXPECT_EQ(formsOf<RoutePredefinedRule>(), (Texts{"global", "rule", "direct"}));
    // The two strategy enumerations differ only in letter case, "AsIs" against "asIs". Each must
    // refuse the other's texts, so that a value stored in one form is not silently read as the
    // other.
    for (const char* text : {"asIs", "ipIfNonMatch", "ipOnDemand"}) {
        EXPECT_FALSE(XModel::DomainStrategy::fromRawValue(text).has_value()) << text;
    }
    for (const char* text : {"AsIs", "IPIfNonMatch", "IPOnDemand"}) {
        EXPECT_FALSE(RouteDomainStrategy::fromRawValue(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace norv
