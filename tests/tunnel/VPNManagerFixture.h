// The VPN manager's tests share this fixture: the rig, the page's records for a good connect on
// either engine, and a record of every change the manager reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "support/VPNManagerTestRig.h"

namespace norv {

// What the manager showed at one call of its change callback.
struct SeenChange {
    VPNManager::State state;
    std::optional<std::string> lastError;
    friend bool operator==(const SeenChange&, const SeenChange&) = default;
};

inline void PrintTo(const SeenChange& change, std::ostream* out) {
    *out << VPNManager::rawValue(change.state) << "/" << change.lastError.value_or("-");
}

class VPNManagerFixture : public ::testing::Test {
protected:
    using State = VPNManager::State;
    using Operation = FakeNetworkExtension::Operation;

    explicit VPNManagerFixture(TunnelEngine engine = TunnelEngine::sdk) : rig(engine) {}

    // A node that offers one VMess inbound over WebSocket on 443.
    static nlohmann::json sdkCredential(const std::string& address = "node.example.net") {
        nlohmann::json nodeData = {{"metadata",
                                    {{{"port", 443}, {"proxy_protocol", 2}, {"transport_protocol", 8}, {"transport_security", 2}}}}};
        return {{"protocol", "V2RAY"},
                {"uid", "user-id"},
                {"connection_handshake",
                 {{"response", {{"addrs", {address}}, {"data", Base64::encode(asBytes(nodeData.dump()))}}}}}};
    }
    // 192.0.2.10, port 443, WebSocket.
    static nlohmann::json legacyCredential() { return {{"uid", "user-id"}, {"payload", "wAACCgG7Aw=="}}; }
    nlohmann::json credential() const {
        return TunnelEngine::current() == TunnelEngine::sdk ? sdkCredential() : legacyCredential();
    }
    static nlohmann::json server() {
        return {{"protocol", "V2RAY"}, {"city", "Tokyo"}, {"code", "JP"}, {"address", "203.0.113.7"}, {"name", "Tokyo 1"}};
    }
    static constexpr const char* serverLabel = "Tokyo (JP) 203.0.113.7";

    // Launches the manager, records its changes and settles its first load.
    VPNManager& launch() {
        VPNManager& manager = rig.launch();
        manager.onChange = [this](VPNManager& changed) { changes.push_back({changed.state(), changed.lastError()}); };
        rig.settle();
        return manager;
    }
    VPNManager& vpn() { return *rig.vpn; }

    // The gate answers ready at once from now on; its own lines are forgotten.
    void activateExtension() {
        rig.systemExtension->ensureActive([] {}, [](const SystemExtension::Outcome&) {});
        rig.activateExtension();
        ASSERT_TRUE(rig.systemExtension->active());
        rig.log->clear();
    }

    void connect(std::optional<std::string> destination = std::string("dest-1"),
                 std::optional<nlohmann::json> failover = std::nullopt) {
        vpn().connect(credential(), server(), std::move(destination), std::move(failover));
    }

    // A launched manager with the extension active, connected through a full start.
    void launchConnected() {
        launch();
        activateExtension();
        connect();
        rig.settle();
        ASSERT_EQ(rig.session()->starts().size(), 1u);
        rig.report(VPNStatus::connecting);
        rig.report(VPNStatus::connected);
        ASSERT_EQ(vpn().state(), State::connected);
    }

    std::vector<std::string> vpnLines() const { return rig.log->linesStartingWith("[VPN]"); }

    VPNManagerTestRig rig;
    std::vector<SeenChange> changes;
};

}  // namespace norv
