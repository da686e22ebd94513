// The SDK engine's tunnel against nodes of the test's own on 127.0.0.1 in each form the SDK model
// file gives the same "autodetect" security block: VMess over TCP and over WebSocket, each in the
// clear and behind TLS, and VLESS behind TLS. The certificates come from an authority the test
// makes, trusted by the provider and the engine through the standard SSL_CERT_FILE of their
// environment and nothing else.
#include <gtest/gtest.h>

#include "foundation/Base64.h"
#include "provider/TunnelEndToEndRig.h"
#include "provider/V2RayNodeServer.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSigningIdentity.h"
#include "tunnel/TunnelShared.h"

namespace norv {
namespace {
using Json = nlohmann::json;
using endtoend::environment;

constexpr const char* user = "b831381d-6324-4d53-ad4f-8cda48b30811";
// Apart from "/probe", which the child asks for through the tunnel.
constexpr const char* probePath = "/node-probe";

}  // namespace

// Only a child of the cases below runs this, from inside the sealed application bundle.
TEST(NodeSecurityEndToEndChild, DISABLED_Run) {
    const bool vless = environment("NORV_NODE_PROTOCOL") == "vless";
    const bool webSocket = environment("NORV_NODE_NETWORK") == "ws";
    const bool tls = environment("NORV_NODE_TLS") == "1";
    const std::string refusal = environment("NORV_NODE_REFUSAL");
    const int nodePort = std::stoi(environment("NORV_NODE_PORT"));
    const int httpPort = std::stoi(environment("NORV_E2E_HTTP_PORT"));
    const auto inbound = static_cast<std::uint16_t>(std::stoi(environment("NORV_E2E_INBOUND_PORT")));

    TunnelApplicationRig app;
    app.setInboundPort(inbound);
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->manager() != nullptr; }));
    ASSERT_EQ(TunnelEngine::current(), TunnelEngine::sdk);

    // The node's handshake as the page hands it over: one inbound, in the node data's own codes.
    const Json node{{"metadata", Json::array({Json{{"port", nodePort},
                                                   {"proxy_protocol", vless ? 1 : 2},
                                                   {"transport_protocol", webSocket ? 8 : 7},
                                                   {"transport_security", tls ? 2 : 1}}})}};
    const std::string data = node.dump();
    const Json credentials{{"protocol", "V2RAY"},
                           {"uid", user},
                           {"connection_handshake",
                            {{"response", {{"addrs", Json::array({"127.0.0.1"})}, {"data", Base64::encode(Bytes(data.begin(), data.end()))}}}}}};
    const Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"city", "Here"}, {"address", "127.0.0.1"}};
    app.vpn->connect(credentials, server, "destination-1", std::nullopt);

    if (refusal.empty()) {
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::connected; }))
            << "state " << VPNManager::rawValue(app.vpn->state()) << " error " << app.vpn->lastError().value_or("-");
        const std::string answer = endtoend::getThroughInbound(static_cast<std::uint16_t>(inbound + 1), httpPort);
        EXPECT_NE(answer.find("200"), std::string::npos) << answer;
        EXPECT_NE(answer.find("through the tunnel"), std::string::npos) << answer;
        app.vpn->disconnect();
    } else {
        // The start fails, and the provider's record says why.
        std::optional<TunnelStatus> status;
        ASSERT_TRUE(app.runUntil([&] {
            status = TunnelStatus::fromJson(app.group()->string(TunnelShared::statusKey));
            return status && status->state == TunnelStatus::State::stuck;
        }));
        EXPECT_NE(status->lastReason.value_or("").find(refusal), std::string::npos) << status->lastReason.value_or("");
    }
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
    EXPECT_TRUE(endtoend::enginesOfThisTest().empty());
}

namespace {

struct NodeForm {
    const char* name;
    const char* protocol;
    const char* network;
    // The names the node's certificate holds; none: no TLS.
    const char* certificateNames;
    // What the refused start's reason says; none: the tunnel connects.
    const char* refusal;
    friend void PrintTo(const NodeForm& form, std::ostream* out) { *out << form.name; }
};

class NodeSecurityEndToEndTest : public ::testing::TestWithParam<NodeForm> {
protected:
    std::optional<std::pair<std::string, std::string>> certificate(const NodeForm& form) const {
        if (!form.certificateNames) return std::nullopt;
        TestSigningIdentity::Options options;
        options.commonName = "node";
        options.extendedKeyUsage = "serverAuth";
        options.subjectAlternativeName = form.certificateNames;
        const TestSigningIdentity node = authority.issue(options);
        return std::pair{node.certificatePem(), node.keyPem()};
    }

    TestSigningIdentity authority = TestSigningIdentity::root("NORV Test Node Authority");
    LoopbackHttpServer http{[](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(200, "through the tunnel");
    }};
    endtoend::SealedApplicationRun run;
};

TEST_P(NodeSecurityEndToEndTest, TheTunnelSpeaksWhatTheNodeAnswers) {
    const NodeForm& form = GetParam();
    V2RayNodeServer node({form.protocol, form.network, user, certificate(form)});
    ASSERT_TRUE(node.running()) << node.log();
    auto laidOut = run.layOut();
    ASSERT_TRUE(laidOut.has_value()) << laidOut.error();
    const std::string roots = run.root.write("roots.pem", authority.certificatePem()).string();

    const int status = run.run("NodeSecurityEndToEndChild.DISABLED_Run", "15.1",
                               {"SSL_CERT_FILE=" + roots, std::string("NORV_NODE_PROTOCOL=") + form.protocol,
                                std::string("NORV_NODE_NETWORK=") + form.network,
                                std::string("NORV_NODE_TLS=") + (form.certificateNames ? "1" : "0"),
                                std::string("NORV_NODE_REFUSAL=") + (form.refusal ? form.refusal : ""),
                                "NORV_NODE_PORT=" + std::to_string(node.port()), "NORV_E2E_HTTP_PORT=" + std::to_string(http.port()),
                                "NORV_E2E_INBOUND_PORT=" + std::to_string(freeLoopbackPortPair()),
                                "NORV_TUNNEL_PROBE_URL=http://127.0.0.1:" + std::to_string(http.port()) + probePath});
    const std::string log = run.applicationLog();
    EXPECT_EQ(status, 0) << log;
    if (form.refusal) {
        EXPECT_NE(log.find("[tunnel] start failed: the node 127.0.0.1:" + std::to_string(node.port()) + " " + form.refusal),
                  std::string::npos)
            << log;
        EXPECT_TRUE(http.requests().empty());
    } else {
        // One line says what was decided and why.
        const std::string decision = std::string("[tunnel] transport security \"autodetect\" decided: ") +
                                     (form.certificateNames ? "TLS, as the node 127.0.0.1:" : "none, as the node 127.0.0.1:") +
                                     std::to_string(node.port());
        EXPECT_NE(log.find(decision), std::string::npos) << log;
        EXPECT_NE(node.log().find("accepted tcp:127.0.0.1:" + std::to_string(http.port())), std::string::npos) << node.log();
        std::size_t fetches = 0;
        for (const auto& request : http.requests()) fetches += request.target != probePath;
        EXPECT_EQ(fetches, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeSecurityEndToEndTest,
    ::testing::Values(NodeForm{"vmess_tcp_plain", "vmess", "tcp", nullptr, nullptr},
                      NodeForm{"vmess_tcp_tls", "vmess", "tcp", "IP:127.0.0.1", nullptr},
                      NodeForm{"vmess_ws_plain", "vmess", "ws", nullptr, nullptr},
                      NodeForm{"vmess_ws_tls", "vmess", "ws", "IP:127.0.0.1", nullptr},
                      NodeForm{"vless_tcp_tls", "vless", "tcp", "IP:127.0.0.1", nullptr},
                      NodeForm{"vmess_ws_tls_other_host", "vmess", "ws", "DNS:other.example",
                               "speaks TLS, but its certificate does not hold for 127.0.0.1: IP address mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv
