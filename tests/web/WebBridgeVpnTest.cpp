// The "vpn" message, the VPN state the page receives and the manager's change callback.
#include "foundation/Base64.h"
#include "web/WebBridgeFixture.h"

namespace norv {
namespace {

using Lines = std::vector<std::string>;

// Supplies payloads that the manager accepts, so that a test can spoil one part at a time and know
// which part caused the outcome.
class WebBridgeVpnTest : public WebBridgeFixture {
protected:
    // A node offering one VMess inbound over WebSocket on 443, as the page sends it.
    static nlohmann::json credentials() {
        // The node's description travels as base64 of its JSON text inside the handshake, so it
        // has to be dumped before it is encoded.
        nlohmann::json nodeData = {
            {"metadata", {{{"port", 443}, {"proxy_protocol", 2}, {"transport_protocol", 8}, {"transport_security", 2}}}}};
        return {{"protocol", "V2RAY"},
                {"uid", "user-id"},
                {"connection_handshake",
                 {{"response",
                   {{"addrs", {"node.example.net"}}, {"data", Base64::encode(asBytes(nodeData.dump()))}}}}}};
    }
    static nlohmann::json server() { return {{"protocol", "V2RAY"}, {"city", "Tokyo"}, {"address", "203.0.113.7"}}; }
};

// The action is read before the manager is looked for, which is why the log can name it. A number
// as the action, or a payload that is not an object, reads as an empty action rather than as an
// error.
TEST_F(WebBridgeVpnTest, WithoutAManagerEveryActionIsIgnored) {
    ready();
    takeScripts();
    native("vpn", nlohmann::json{{"action", "connect"}, {"credentials", credentials()}});
    native("vpn", nlohmann::json{{"action", 7}});
    native("vpn", "connect");
    EXPECT_EQ(bridgeLines(), (Lines{"[bridge] page ready", "[bridge] vpn 'connect' ignored: no VPNManager",
                                    "[bridge] vpn '' ignored: no VPNManager", "[bridge] vpn '' ignored: no VPNManager"}));
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

TEST_F(WebBridgeVpnTest, ConnectWithoutCredentialsIsRefusedAndTheRefusalWaitsForReady) {
    VPNManager& manager = attachVpn();
    rig.log->clear();
    // Credentials that are not an object count as missing. The log lists only the payload's key
    // names, sorted and escaped as JSON, so the value "secret" never appears in it and the newline
    // in the odd key cannot break the line.
    native("vpn", nlohmann::json{{"action", "connect"}, {"server", server()}, {"credentials", "secret"}, {"\"odd\nkey", 1}});
    EXPECT_EQ(rig.log->lines(),
              Lines{R"([bridge] vpn connect without credentials; payload keys=["\"odd\nkey", "action", "credentials", "server"])"});
    // A generation still at zero shows that the bridge refused by itself, without starting an
    // attempt in the manager.
    EXPECT_EQ(manager.connectGeneration(), 0);
    EXPECT_EQ(manager.state(), VPNManager::State::disconnected);

    native("vpn", nlohmann::json{{"action", "connect"}});
    EXPECT_EQ(rig.log->lines().back(), "[bridge] vpn connect without credentials; payload keys=[\"action\"]");
    EXPECT_TRUE(view->evaluatedScripts().empty());

    ready();
    const std::string refusal = vpnState({{"status", "disconnected"}, {"error", "connect: credentials missing"}});
    // Both refusals are kept and come first, without being merged. The state pushed by "ready"
    // then carries no error, because the refusal was the bridge's and not the manager's.
    EXPECT_EQ(takeScripts(), (Lines{refusal, refusal, vpnState({{"status", "disconnected"}}),
                                    std::string(WebBridge::liveActivityScript), background(false)}));
}

TEST_F(WebBridgeVpnTest, ConnectBeforeReadyConnectsAndEveryChangeReachesThePageOnceReady) {
    VPNManager& manager = attachVpn();
    // Each change as the status item sees it, with the page's last call at that moment.
    std::vector<std::pair<std::string, std::string>> seenByStatusItem;
    // Records what the page had last been told each time the callback runs, which lets the end of
    // the test check the order of the push and the callback.
    bridge->onVpnChange = [&](VPNManager& changed) {
        const std::vector<std::string>& scripts = view->evaluatedScripts();
        seenByStatusItem.emplace_back(VPNManager::rawValue(changed.state()), scripts.empty() ? "" : scripts.back());
    };
    ready();
    takeScripts();
    // The first "ready" and its scripts are out of the way, so an empty script list below means
    // that the connect pushed nothing.
    bridge->setPageReady(false);

    // Handled at once, although the page is not ready: only the pushes wait.
    native("vpn", nlohmann::json{{"action", "connect"},
                                 {"credentials", credentials()},
                                 {"server", server()},
                                 {"destinationId", "dest-1"},
                                 {"failover", "not an object"}});
    EXPECT_EQ(manager.state(), VPNManager::State::connecting);
    EXPECT_EQ(manager.destinationId(), "dest-1");
    EXPECT_EQ(manager.connectGeneration(), 1);
    // The status item hears of the change at once, even while the page cannot.
    ASSERT_EQ(seenByStatusItem.size(), 1u);
    EXPECT_EQ(seenByStatusItem[0].first, "connecting");
    EXPECT_TRUE(view->evaluatedScripts().empty());  // no push before "ready"
    // The ill-typed failover is treated as absent and does not stop the connect.
    EXPECT_EQ(rig.log->linesStartingWith("[VPN] connect V2RAY").size(), 1u);
    EXPECT_NE(rig.log->linesStartingWith("[VPN] connect V2RAY").front().find("failover=absent"),
              std::string::npos);

    ready();
    // Only the first script is compared: the page must learn the current state before anything
    // else.
    EXPECT_EQ(takeScripts().front(), vpnState({{"status", "connecting"}, {"destinationId", "dest-1"}}));

    native("vpn", nlohmann::json{{"action", "disconnect"}});
    EXPECT_EQ(manager.state(), VPNManager::State::disconnected);
    // What the manager holds after its disconnect is its own business; the page gets it whole.
    nlohmann::json disconnected = {{"status", "disconnected"}};
    if (manager.destinationId()) disconnected["destinationId"] = *manager.destinationId();
    EXPECT_EQ(takeScripts(), Lines{vpnState(disconnected)});
    // The page had the new state before the status item heard of it.
    ASSERT_EQ(seenByStatusItem.size(), 2u);
    // At the second change the last script was already the disconnected state, so the page is
    // pushed to before onVpnChange runs. Swapping the two would leave an older script, or none, in
    // this pair.
    EXPECT_EQ(seenByStatusItem[1], std::make_pair(std::string("disconnected"), vpnState(disconnected)));
}

// The bridge checks types and leaves the meaning of the values to the manager, whose refusal
// reaches the page as the state's error.
TEST_F(WebBridgeVpnTest, ConnectTakesOnlyWellTypedOptionalParts) {
    VPNManager& manager = attachVpn();
    ready();
    takeScripts();
    // "server" not an object is an empty one; the manager then refuses for the missing protocol.
    native("vpn", nlohmann::json{{"action", "connect"}, {"credentials", credentials()}, {"server", "Tokyo"},
                                 {"destinationId", 42}});
    ASSERT_TRUE(manager.lastError());
    EXPECT_NE(manager.lastError()->find("server.protocol is missing"), std::string::npos);
    const nlohmann::json pushed = argumentOf(takeScripts().back(), "onVpnState");
    // The comparison covers the whole object, so it also shows that the numeric destinationId was
    // ignored and not turned into text.
    EXPECT_EQ(pushed, (nlohmann::json{{"status", "disconnected"}, {"error", *manager.lastError()}}));

    // An empty object is enough to pass the bridge's credentials check; the refusal that follows
    // concerns the protocol.
    native("vpn", nlohmann::json{{"action", "connect"}, {"credentials", nlohmann::json::object()},
                                 {"server", {{"protocol", "WIREGUARD"}}}, {"destinationId", "d-2"}});
    EXPECT_EQ(takeScripts().back(), vpnState({{"status", "disconnected"}, {"error", "wireguard: not on Mac yet"}}));
}

TEST_F(WebBridgeVpnTest, StatusRefreshesAndPushesAtOnce) {
    VPNManager& manager = attachVpn();
    ready();
    takeScripts();
    // A baseline is needed because only the growth matters: "status" must start a new request.
    const std::size_t loadsBefore = rig.networkExtension->pendingCount();
    native("vpn", nlohmann::json{{"action", "status"}});
    EXPECT_GT(rig.networkExtension->pendingCount(), loadsBefore);
    // The rig is not settled after the message, so the push reports the state already known
    // instead of waiting for the refresh to finish.
    EXPECT_EQ(takeScripts(), Lines{vpnState({{"status", "disconnected"}})});
    EXPECT_EQ(manager.state(), VPNManager::State::disconnected);
}

// Actions are case-sensitive, and a message without a payload is treated as having an empty
// action. The page was never ready here, yet both messages are handled.
TEST_F(WebBridgeVpnTest, UnknownActionIsLogged) {
    attachVpn();
    rig.log->clear();
    native("vpn", nlohmann::json{{"action", "Connect"}});
    native("vpn");
    EXPECT_EQ(rig.log->lines(), (Lines{"[bridge] vpn: unknown action 'Connect'", "[bridge] vpn: unknown action ''"}));
}

// vpnStateJS builds the script from its arguments alone, so no manager or ready page is needed to
// check its fields.
TEST_F(WebBridgeVpnTest, StateJsonCarriesTheTunnelStatus) {
    TunnelStatus tunnel;
    tunnel.nodeAddress = "198.51.100.4";
    tunnel.failovers = 3;
    tunnel.state = TunnelStatus::State::recovering;
    tunnel.degraded = true;
    EXPECT_EQ(argumentOf(WebBridge::vpnStateJS(VPNManager::State::connected, "dest-9", std::nullopt, tunnel), "onVpnState"),
              (nlohmann::json{{"status", "connected"},
                              {"destinationId", "dest-9"},
                              {"nodeAddress", "198.51.100.4"},
                              {"failovers", 3},
                              {"tunnelState", "recovering"},
                              {"tunnelDegraded", true}}));

    // A default status shows which fields are optional: the node address and the degraded flag are
    // left out, while a failover count of zero and the "healthy" state are still sent.
    TunnelStatus quiet;
    EXPECT_EQ(argumentOf(WebBridge::vpnStateJS(VPNManager::State::disconnecting, std::nullopt, "stop: gone", quiet),
                         "onVpnState"),
              (nlohmann::json{{"status", "disconnecting"}, {"error", "stop: gone"}, {"failovers", 0},
                              {"tunnelState", "healthy"}}));
}

TEST_F(WebBridgeVpnTest, ChangesAfterTheBridgeIsGoneReachNothing) {
    VPNManager& manager = attachVpn();
    ready();
    bridge.reset();
    // Clears what "ready" produced, so that a script found below could come only from the
    // disconnect.
    view->clearEvaluatedScripts();
    // The rig keeps the manager alive after the bridge, so the callback must cope with a bridge
    // that no longer exists.
    manager.disconnect();  // reports a change through the callback the bridge installed
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

}  // namespace
}  // namespace norv
