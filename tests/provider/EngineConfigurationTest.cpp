/*
 * Checks how EngineConfiguration turns its two inputs, the legacy model and the SDK file, into the
 * engine's JSON document, endpoint and notes. Legacy tests change a working model, encode it to
 * bytes and convert it through one helper; SDK tests build the JSON directly and pass a detector
 * with a fixed answer. Both look at the parsed document rather than its text, and failures are
 * checked through the error returned.
 */
#include "provider/EngineConfiguration.h"

#include <gtest/gtest.h>

#include "tunnel_config/XConfigurationModel.h"

namespace norv {
namespace {
using Json = nlohmann::json;

// The SOCKS port comes first and the HTTP port second, as the inbounds checked in the first test
// show.
constexpr LocalInbounds inbounds{20800, 20801};

// The baseline that the legacy tests alter. It converts without error or notes as it stands, so
// whatever a test sees beyond that comes from its own change.
XConfigurationModel model(XNetwork network = XNetwork::tcp) {
    VMess vmess;
    vmess.address = "192.0.2.10";
    vmess.port = 443;
    vmess.users = {VMess::User{"b831381d-6324-4d53-ad4f-8cda48b30811", 0, XEncryption::auto_}};
    return XConfigurationModel(vmess, network);
}

Bytes bytes(const Json& document) {
    const std::string text = document.dump();
    return Bytes(text.begin(), text.end());
}

// Goes through the encoded bytes rather than handing over the model, so encoding and reading back
// are covered as well. The two DNS servers are fixed here and show up in the document in this
// order.
Expected<EngineConfiguration, std::string> legacy(const XConfigurationModel& m) {
    return EngineConfiguration::fromLegacy(bytes(m.encode()), {"1.1.1.1", "1.0.0.1"}, inbounds);
}

TEST(EngineConfigurationTest, TheLegacyModelBecomesOneVMessOutboundBehindTwoLoopbackInbounds) {
    const auto configuration = legacy(model());
    ASSERT_TRUE(configuration.has_value()) << configuration.error();
    const Json& document = configuration->document;
    // The positions matter: SOCKS is at index 0 and HTTP at index 1, both on loopback, so other
    // machines cannot reach them.
    EXPECT_EQ(document["inbounds"][0]["protocol"], "socks");
    EXPECT_EQ(document["inbounds"][0]["listen"], "127.0.0.1");
    EXPECT_EQ(document["inbounds"][0]["port"], 20800);
    EXPECT_EQ(document["inbounds"][1]["protocol"], "http");
    EXPECT_EQ(document["inbounds"][1]["listen"], "127.0.0.1");
    EXPECT_EQ(document["inbounds"][1]["port"], 20801);
    const Json& outbound = document["outbounds"][0];
    EXPECT_EQ(outbound["protocol"], "vmess");
    // Compared as a whole object, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(outbound["settings"]["vnext"][0],
              (Json{{"address", "192.0.2.10"},
                    {"port", 443},
                    {"users", Json::array({{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"alterId", 0}, {"security", "auto"}}})}}));
    EXPECT_EQ(outbound["streamSettings"]["network"], "tcp");
    EXPECT_EQ(outbound["streamSettings"]["security"], "none");
    EXPECT_EQ(document["dns"]["servers"], Json::array({"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(configuration->endpoint, "192.0.2.10:443");
    // Notes report settings that were not carried over; a plain TCP model has none.
    EXPECT_TRUE(configuration->notes.empty());
}

TEST(EngineConfigurationTest, ValuesFromOutsideStayValuesWhateverTheyHold) {
    auto hostile = model(XNetwork::ws);
    hostile.vmess.address = "x\",\"port\":1}],\"inbounds\":[{\"listen\":\"0.0.0.0";
    hostile.ws.path = "/\"}}\n";
    hostile.vmess.users[0].id = "\\\"";
    const auto configuration = legacy(hostile);
    ASSERT_TRUE(configuration.has_value()) << configuration.error();
    // The values must come back character for character, so stripping or altering the odd
    // characters would fail here too.
    EXPECT_EQ(configuration->document["outbounds"][0]["settings"]["vnext"][0]["address"], hostile.vmess.address);
    EXPECT_EQ(configuration->document["outbounds"][0]["streamSettings"]["wsSettings"]["path"], hostile.ws.path);
    // Still two inbounds, both on loopback: nothing in the address became structure.
    EXPECT_EQ(configuration->document["inbounds"].size(), 2u);
    for (const Json& inbound : configuration->document["inbounds"]) EXPECT_EQ(inbound["listen"], "127.0.0.1");
}

TEST(EngineConfigurationTest, TlsIsCarriedAndTheUncarriedFingerprintIsNoted) {
    auto withTls = model(XNetwork::ws);
    withTls.security = XSecurity::tls;
    // The TLS settings need a value before serverName can be written through them. The test sets
    // nothing else, so the alpn list and the "chrome" fingerprint expected below are not of its
    // own making.
    withTls.tls = StreamSettings::TLS{};
    withTls.tls->serverName = "node.example";
    const auto configuration = legacy(withTls);
    ASSERT_TRUE(configuration.has_value()) << configuration.error();
    const Json& stream = configuration->document["outbounds"][0]["streamSettings"];
    EXPECT_EQ(stream["security"], "tls");
    // The exact match proves that the fingerprint is left out of the engine's settings. The legacy
    // path keeps h2 beside http/1.1 even over ws, unlike the autodetected SDK file.
    EXPECT_EQ(stream["tlsSettings"],
              (Json{{"serverName", "node.example"}, {"allowInsecure", false}, {"alpn", Json::array({"h2", "http/1.1"})}}));
    // The count is asserted first because the next line indexes the list. Searching for a part
    // leaves the rest of the wording free.
    ASSERT_EQ(configuration->notes.size(), 1u);
    EXPECT_NE(configuration->notes[0].find("fingerprint \"chrome\""), std::string::npos);
}

TEST(EngineConfigurationTest, SettingsTheEngineCannotCarryEndTheStartWithTheirName) {
    struct Case {
        const char* name;
        // Applied to a fresh baseline model, so one case cannot affect the next and the error can
        // come from this change alone.
        std::function<void(XConfigurationModel&)> change;
        const char* error;
    };
    const std::vector<Case> cases{
        {"REALITY", [](auto& m) { m.security = XSecurity::reality; }, "the proxy engine does not carry REALITY security"},
        {"gRPC", [](auto& m) { m.network = XNetwork::grpc; }, "the proxy engine does not carry the gRPC transport"},
        {"TCP header", [](auto& m) { m.tcp.header.type = XHeaderType::srtp; }, "the proxy engine does not carry the TCP header \"srtp\""},
        {"QUIC encryption",
         [](auto& m) {
             // Both values are needed: the encryption belongs to the QUIC transport, and the
             // expected error names the encryption, not the transport.
             m.network = XNetwork::quic;
             m.quic.XSecurity = XEncryption::auto_;
         },
         "the proxy engine does not carry the QUIC encryption \"auto\""},
        {"no user", [](auto& m) { m.vmess.users.clear(); }, "the VMess server has no user"},
        {"port", [](auto& m) { m.vmess.port = 0; }, "the VMess server's port 0 is out of range"},
    };
    for (const auto& c : cases) {
        auto changed = model();
        c.change(changed);
        const auto configuration = legacy(changed);
        ASSERT_FALSE(configuration.has_value()) << c.name;
        EXPECT_EQ(configuration.error(), c.error) << c.name;
    }
    // A lone brace fails as JSON, whereas the object below parses but lacks most of the model. The
    // two get different errors.
    const auto notJson = EngineConfiguration::fromLegacy(Bytes{'{'}, {}, inbounds);
    ASSERT_FALSE(notJson.has_value());
    EXPECT_EQ(notJson.error(), "the tunnel configuration is not JSON");
    const auto incomplete = EngineConfiguration::fromLegacy(bytes(Json{{"network", "tcp"}}), {}, inbounds);
    ASSERT_FALSE(incomplete.has_value());
    // rfind with position 0 is a prefix test; what follows the colon is left open, as it depends
    // on what the reader reports.
    EXPECT_EQ(incomplete.error().rfind("the tunnel configuration does not read: ", 0), 0u) << incomplete.error();
}

// The user is passed in by the caller, so a test can give the fields of its protocol or leave some
// out. Security is "autodetect", which leaves the choice of TLS to the detector.
Json sdkFile(const char* protocol, const char* network, Json user) {
    return Json{{"kind", "model"},
                {"model",
                 {{"outbound", {{"protocol", protocol}, {"settings", {{"address", "node.example"}, {"port", 8443}, {"users", Json::array({user})}}}}},
                  {"transport", {{"network", network}}},
                  {"security",
                   {{"security", "autodetect"},
                    {"settings", {{"serverName", "node.example"}, {"alpn", Json::array({"h2", "http/1.1"})}, {"fingerprint", "chrome"}}}}}}}};
}

// Fixed answers in place of a real node, so a test picks the plain or the TLS branch by the
// detector it passes.
const NodeSecurityDetector plaintextNode = [](const NodeSecurityQuestion&) { return NodeSecurityAnswer{false, "plain"}; };
const NodeSecurityDetector tlsNode = [](const NodeSecurityQuestion&) { return NodeSecurityAnswer{true, "TLS"}; };

TEST(EngineConfigurationTest, TheSdkFileBecomesItsOutboundWithTlsWhereVlessNeedsIt) {
    const auto vmess = EngineConfiguration::fromSdkFile(
        bytes(sdkFile("vmess", "tcp", {{"id", "u"}, {"alterId", 0}, {"security", "auto"}})), inbounds, plaintextNode);
    ASSERT_TRUE(vmess.has_value()) << vmess.error();
    EXPECT_EQ(vmess->document["outbounds"][0]["protocol"], "vmess");
    EXPECT_EQ(vmess->document["outbounds"][0]["streamSettings"]["security"], "none");
    EXPECT_EQ(vmess->endpoint, "node.example:8443");

    const auto vless = EngineConfiguration::fromSdkFile(
        bytes(sdkFile("vless", "ws", {{"id", "u"}, {"encryption", "none"}, {"level", 0}})), inbounds, tlsNode);
    ASSERT_TRUE(vless.has_value()) << vless.error();
    const Json& outbound = vless->document["outbounds"][0];
    EXPECT_EQ(outbound["protocol"], "vless");
    // The user's fields reach the engine unchanged, including the encryption "none" and level 0.
    EXPECT_EQ(outbound["settings"]["vnext"][0]["users"][0], (Json{{"id", "u"}, {"encryption", "none"}, {"level", 0}}));
    EXPECT_EQ(outbound["streamSettings"]["network"], "ws");
    EXPECT_EQ(outbound["streamSettings"]["security"], "tls");
    EXPECT_EQ(outbound["streamSettings"]["tlsSettings"]["serverName"], "node.example");

    // This user lacks alterId and security, yet the error expected is the one about the transport.
    const auto grpc = EngineConfiguration::fromSdkFile(bytes(sdkFile("vmess", "grpc", {{"id", "u"}})), inbounds, tlsNode);
    ASSERT_FALSE(grpc.has_value());
    EXPECT_EQ(grpc.error(), "the proxy engine does not carry the transport grpc");
    auto reality = sdkFile("vless", "tcp", {{"id", "u"}});
    // Replaces "autodetect", so the file itself now asks for REALITY; a node that answers TLS does
    // not rescue it.
    reality["model"]["security"]["security"] = "reality";
    ASSERT_FALSE(EngineConfiguration::fromSdkFile(bytes(reality), inbounds, tlsNode).has_value());
    EXPECT_FALSE(EngineConfiguration::fromSdkFile(bytes(Json{{"kind", "other"}}), inbounds, tlsNode).has_value());
}

// A protocol that is absent and one that is not text must both end in an ordinary error, the same
// for each, rather than in an exception from the JSON library.
TEST(EngineConfigurationTest, AnSdkOutboundWithoutItsProtocolTextIsRefused) {
    auto missing = sdkFile("vmess", "tcp", {{"id", "u"}});
    missing["model"]["outbound"].erase("protocol");
    auto number = sdkFile("vmess", "tcp", {{"id", "u"}});
    number["model"]["outbound"]["protocol"] = 7;
    // The braces make a list of two Json files here, not one JSON array, so the loop runs once for
    // each file.
    for (const Json& file : {missing, number}) {
        const auto configuration = EngineConfiguration::fromSdkFile(bytes(file), inbounds, tlsNode);
        ASSERT_FALSE(configuration.has_value()) << file.dump();
        EXPECT_EQ(configuration.error(), "the SDK model names no outbound");
    }
}

}  // namespace
}  // namespace norv
