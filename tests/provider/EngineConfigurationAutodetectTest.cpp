/*
 * Feeds fromSdkFile a model whose transport security is "autodetect" and checks that the answer of
 * the detector callback decides the engine's stream settings. The bytes come from autodetectFile,
 * a lambda plays the node and records what it was asked, and the resulting document and notes are
 * compared with the case. The second test covers the ways a start ends instead: a detector error,
 * a plaintext answer for VLESS, and a transport refused before the detector runs.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "provider/EngineConfiguration.h"

namespace norv {
namespace {
using Json = nlohmann::json;

constexpr LocalInbounds inbounds{20800, 20801};

Bytes autodetectFile(const char* protocol, const char* network) {
    // The two protocols describe a user with different keys, so the user object is chosen by
    // protocol; any name other than "vless" gets the VMess form.
    const Json user = std::string(protocol) == "vless" ? Json{{"id", "u"}, {"encryption", "none"}, {"level", 0}}
                                                       : Json{{"id", "u"}, {"alterId", 0}, {"security", "auto"}};
    const Json file{{"kind", "model"},
                    {"model",
                     {{"outbound", {{"protocol", protocol}, {"settings", {{"address", "198.51.100.7"}, {"port", 443}, {"users", Json::array({user})}}}}},
                      {"transport", {{"network", network}}},
                      {"security",
                       {{"security", "autodetect"},
                        {"settings", {{"serverName", "node.example"}, {"alpn", Json::array({"h2", "http/1.1"})}, {"fingerprint", "chrome"}}}}}}}};
    const std::string text = file.dump();
    return Bytes(text.begin(), text.end());
}

TEST(EngineConfigurationAutodetectTest, TheNodesAnswerSetsTheEnginesTransportSecurity) {
    struct Case {
        const char* protocol;
        const char* network;
        bool tls;
        // Read just for the TLS cases; the plain ones check that the key is absent.
        Json alpn;  // null: no TLS settings
    };
    // The file offers h2 and http/1.1 in every case. Over ws with TLS just http/1.1 is left, since
    // the WebSocket upgrade is an HTTP/1.1 exchange, while tcp keeps both.
    const std::vector<Case> cases{
        {"vmess", "tcp", false, nullptr},
        {"vmess", "tcp", true, Json::array({"h2", "http/1.1"})},
        {"vmess", "ws", false, nullptr},
        {"vmess", "ws", true, Json::array({"http/1.1"})},
        {"vless", "tcp", true, Json::array({"h2", "http/1.1"})},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so the size check below counts the questions of one conversion:
        // exactly one, neither skipped nor repeated.
        std::vector<NodeSecurityQuestion> asked;
        const auto configuration = EngineConfiguration::fromSdkFile(autodetectFile(c.protocol, c.network), inbounds,
                                                                    [&](const NodeSecurityQuestion& question) {
                                                                        asked.push_back(question);
                                                                        return NodeSecurityAnswer{c.tls, "the node said so"};
                                                                    });
        const std::string name = std::string(c.protocol) + " " + c.network + (c.tls ? " TLS" : " plain");
        ASSERT_TRUE(configuration.has_value()) << name << ": " << configuration.error();
        ASSERT_EQ(asked.size(), 1u) << name;
        EXPECT_EQ(asked[0].host, "198.51.100.7");
        EXPECT_EQ(asked[0].port, 443);
        EXPECT_EQ(asked[0].serverName, "node.example");
        EXPECT_EQ(asked[0].alpn, (std::vector<std::string>{"h2", "http/1.1"}));

        // The document is const here, so operator[] must not be used on a missing key; that is why
        // the plain case asks contains() for tlsSettings.
        const Json& stream = configuration->document["outbounds"][0]["streamSettings"];
        EXPECT_EQ(stream["network"], c.network) << name;
        EXPECT_EQ(stream["security"], c.tls ? "tls" : "none") << name;
        if (c.tls) {
            // Whole objects are compared, so a fingerprint slipping into the engine's settings
            // would fail too.
            EXPECT_EQ(stream["tlsSettings"], (Json{{"serverName", "node.example"}, {"allowInsecure", false}, {"alpn", c.alpn}})) << name;
        } else {
            EXPECT_FALSE(stream.contains("tlsSettings")) << name;
        }
        // The detector's reason ends the note. For a TLS answer it reads: transport security
        // "autodetect" decided: TLS, as the node said so.
        const std::string decision = std::string("transport security \"autodetect\" decided: ") + (c.tls ? "TLS" : "none") +
                                     ", as the node said so";
        EXPECT_NE(std::find(configuration->notes.begin(), configuration->notes.end(), decision), configuration->notes.end())
            << name << ": " << Json(configuration->notes).dump();
    }
}

TEST(EngineConfigurationAutodetectTest, ANodeWithoutAnAnswerOrAVlessNodeInTheClearEndsTheStart) {
    // The return type is spelled out because this lambda has just an error to give. That text must
    // come back unchanged as the error of the whole conversion.
    const auto unreachable = EngineConfiguration::fromSdkFile(autodetectFile("vmess", "ws"), inbounds, [](const NodeSecurityQuestion&) {
        return Expected<NodeSecurityAnswer, std::string>(unexpected(std::string("the node 198.51.100.7:443 does not accept a connection")));
    });
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error(), "the node 198.51.100.7:443 does not accept a connection");

    // The same plaintext answer is accepted for VMess in the test above. For VLESS it is an error,
    // and the detector's reason follows the colon.
    const auto vlessInTheClear = EngineConfiguration::fromSdkFile(autodetectFile("vless", "tcp"), inbounds, [](const NodeSecurityQuestion&) {
        return NodeSecurityAnswer{false, "the node answered with bytes that are not TLS"};
    });
    ASSERT_FALSE(vlessInTheClear.has_value());
    EXPECT_EQ(vlessInTheClear.error(),
              "the VLESS node does not speak TLS, and VLESS does not protect its traffic itself: the node answered with bytes that are not TLS");

    // A file the engine cannot carry is refused before anyone is asked.
    bool asked = false;
    // The detector would answer TLS, so the refusal cannot stem from its answer; the flag shows
    // that it was not called at all.
    const auto refused = EngineConfiguration::fromSdkFile(autodetectFile("vmess", "grpc"), inbounds, [&](const NodeSecurityQuestion&) {
        asked = true;
        return NodeSecurityAnswer{true, ""};
    });
    EXPECT_FALSE(refused.has_value());
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace norv
