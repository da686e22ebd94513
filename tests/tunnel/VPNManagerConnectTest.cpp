// The connect road: the refusals before anything touches the system, the hand-over through the
// extension gate, and attempts that overtake one another.
#include <gtest/gtest.h>

#include "foundation/DeploymentSettings.h"
#include "foundation/LogText.h"
#include "tunnel/VPNManager.h"
#include "tunnel_config/XConstant.h"
#include "VPNManagerFixture.h"

namespace norv {
namespace {

using Strings = std::vector<std::string>;
using Kind = SystemExtensionRequest::Kind;

class VPNManagerConnectTest : public VPNManagerFixture {};

class LegacyVPNManagerConnectTest : public VPNManagerFixture {
protected:
    // The argument makes the rig report a version 14 system, so that the manager converts
    // credentials for the legacy engine.
    LegacyVPNManagerConnectTest() : VPNManagerFixture(TunnelEngine::legacy) {}
};

// A record that passes the checks. Its protocol is in lower case and its apiBase has no slash at
// the end, so a test can see that both are normalised before they are forwarded.
nlohmann::json failoverRecord() {
    return {{"apiBase", "https://api." + std::string(DeploymentSettings::webDomain)},
            {"installId", "install-1"},
            {"cityId", "city-9"},
            {"protocol", "v2ray"},
            {"connectId", "connect-5"}};
}

// ---- the State names ----

TEST(VPNManagerState, RawValuesReadBackAndNothingElseReads) {
    for (auto state : {VPNManager::State::disconnected, VPNManager::State::connecting, VPNManager::State::connected,
                       VPNManager::State::disconnecting}) {
        EXPECT_EQ(VPNManager::stateFromRawValue(VPNManager::rawValue(state)), state);
    }
    EXPECT_EQ(VPNManager::rawValue(VPNManager::State::disconnecting), "disconnecting");
    // Names are matched exactly: a capital letter or a trailing space is enough to be refused, and
    // so are status names that are not states of the manager.
    for (const char* other : {"", "Connected", "connected ", "reasserting", "invalid"}) {
        EXPECT_EQ(VPNManager::stateFromRawValue(other), std::nullopt) << other;
    }
}

// ---- refusals ----

TEST_F(VPNManagerConnectTest, RefusalsFailBeforeTouchingAnything) {
    struct Case {
        nlohmann::json credential;
        nlohmann::json server;
        Strings lines;
        std::string error;
    };
    const std::string refused = "; expected WIREGUARD or V2RAY";
    // The protocol is compared without regard to case but not trimmed, hence the two spaces before
    // V2RAY in the fourth error. A value that is no string is quoted as it stands, such as 2 or
    // null. The last two cases have a usable server and fail on the credential instead.
    const std::vector<Case> cases{
        {sdkCredential(), nlohmann::json::object(), {}, "?: server.protocol is missing" + refused},
        {sdkCredential(), {{"protocol", "openvpn"}, {"city", "Oslo"}}, {}, "Oslo: server.protocol is openvpn" + refused},
        {sdkCredential(), {{"protocol", 2}}, {}, "?: server.protocol is 2" + refused},
        {sdkCredential(), {{"protocol", " V2RAY"}}, {}, "?: server.protocol is  V2RAY" + refused},
        {sdkCredential(), {{"protocol", nullptr}}, {}, "?: server.protocol is null" + refused},
        {sdkCredential(),
         {{"protocol", "wireguard"}, {"name", "Berlin"}},
         {"[VPN] connect WIREGUARD Berlin: not on Mac yet"},
         "wireguard: not on Mac yet"},
        {nlohmann::json::object(), server(), {}, std::string("bad V2RAY credentials for ") + serverLabel +
                                                     ": credentials: protocol is missing, expected V2RAY"},
        {{{"protocol", "V2RAY"}}, server(), {}, std::string("bad V2RAY credentials for ") + serverLabel +
                                                    ": credentials: connection_handshake missing"},
    };
    launch();
    // A connect that gets past the refusals removes this key, so its value shows afterwards
    // whether one did.
    rig.userDefaults->namedSuite(XConstant::suiteName)->setString("norv.tunnel.status", "kept");
    for (const Case& c : cases) {
        rig.log->clear();
        changes.clear();
        // A destination is passed on purpose: it must not be kept when the attempt is refused.
        vpn().connect(c.credential, c.server, "dest", std::nullopt);

        // The lines of the case come first, then the error, then the state. The list is compared
        // whole, so any further line fails the test.
        Strings expected = c.lines;
        expected.push_back("[VPN] error: " + c.error);
        expected.push_back("[VPN] state=disconnected error=" + c.error);
        EXPECT_EQ(rig.log->lines(), expected) << c.error;
        EXPECT_EQ(changes, (std::vector<SeenChange>{{State::disconnected, c.error}}));
        EXPECT_EQ(vpn().destinationId(), std::nullopt);
        EXPECT_EQ(vpn().serverLabel(), std::nullopt);
        // Still 0 after each case: a refused connect does not count as an attempt.
        EXPECT_EQ(vpn().connectGeneration(), 0);
        EXPECT_FALSE(vpn().wantsConnected());
    }
    // Nothing past the refusals ran: no permission asked, the tunnel's key kept, no activation.
    EXPECT_EQ(rig.userNotifications->settingsRequestCount(), 0u);
    EXPECT_EQ(rig.userDefaults->namedSuite(XConstant::suiteName)->string("norv.tunnel.status"), "kept");
    EXPECT_TRUE(rig.systemExtensions->submitted().empty());
}

TEST_F(LegacyVPNManagerConnectTest, TheLegacyEngineConvertsTheCompactCredential) {
    launch();
    // The compact form is recognised, but it has no payload to convert, so the error names the
    // missing part.
    vpn().connect({{"uid", "user-id"}}, server(), std::nullopt, std::nullopt);
    EXPECT_EQ(vpn().lastError(), std::string("bad V2RAY credentials for ") + serverLabel +
                                     ": credentials: payload missing");
    // An SDK credential is not one the legacy engine reads.
    vpn().connect(sdkCredential(), server(), std::nullopt, std::nullopt);
    EXPECT_EQ(vpn().lastError(), std::string("bad V2RAY credentials for ") + serverLabel +
                                     ": credentials: payload missing");
    activateExtension();

    // An accepted connect also clears the error that the two refused ones left.
    vpn().connect(legacyCredential(), server(), std::nullopt, std::nullopt);
    EXPECT_EQ(vpn().state(), State::connecting);
    EXPECT_EQ(vpn().lastError(), std::nullopt);
    // The last such line belongs to this attempt. The "-" stands for a connect without a
    // destination.
    EXPECT_EQ(rig.log->linesStartingWith("[VPN] connect").back(),
              std::string("[VPN] connect V2RAY ") + serverLabel + " endpoint=192.0.2.10:443 destination=- failover=absent");
}

TEST_F(VPNManagerConnectTest, TheServerLabelJoinsCityOrNameCodeAndAddress) {
    struct Case {
        nlohmann::json server;
        std::string label;
    };
    // A city that is a string wins even when empty, which gives an empty label; only a missing
    // city or one of another type falls back to the name, and then to "?". Code and address are
    // left out when they are empty or no string, so the number 47 does not appear.
    const std::vector<Case> cases{
        {nlohmann::json::object(), "?"},
        {{{"city", "Tokyo"}, {"code", "JP"}, {"address", "203.0.113.7"}}, "Tokyo (JP) 203.0.113.7"},
        {{{"city", ""}, {"name", "Named"}}, ""},
        {{{"city", 7}, {"name", "Named"}, {"code", "JP"}}, "Named (JP)"},
        {{{"name", nullptr}, {"code", ""}, {"address", "198.51.100.1"}}, "? 198.51.100.1"},
        {{{"city", "Oslo"}, {"code", 47}, {"address", ""}}, "Oslo"},
    };
    launch();
    for (Case c : cases) {
        // An unsupported protocol makes the connect fail at once with the label in front of the
        // error, so the label can be read without starting anything.
        c.server["protocol"] = "ipsec";
        vpn().connect(sdkCredential(), c.server, std::nullopt, std::nullopt);
        EXPECT_EQ(vpn().lastError(), c.label + ": server.protocol is ipsec; expected WIREGUARD or V2RAY");
    }
}

// A page's server name cannot start a line of its own in the log, nor stretch one without bound.
TEST_F(VPNManagerConnectTest, AServerNameReachesTheLogEscapedAndCut) {
    launch();
    nlohmann::json forged = server();
    // The name tries to end the current log line and begin one that reports a connection, and it
    // is far longer than a line may be.
    forged["city"] = "Evil\n[VPN] state=connected \r" + std::string(100000, 'x');
    // Refused first, so that the name passes through the error and the state line; the accepted
    // connect below takes it through the connect line.
    forged["protocol"] = "ipsec";
    vpn().connect(sdkCredential(), forged, std::nullopt, std::nullopt);
    // The page is told the error as it is.
    EXPECT_EQ(vpn().lastError()->find("Evil\n[VPN]"), 0u);
    forged["protocol"] = "V2RAY";
    vpn().connect(sdkCredential(), forged, "dest-1", std::nullopt);
    const auto lines = rig.log->lines();
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
        // The allowance of 32 leaves room for what a cut line carries beyond the limit.
        EXPECT_LE(line.size(), LogText::lineLimit + 32) << line.substr(0, 80);
    }
    // A line counts only if it shows both the escaped name and the mark of a cut. The line for the
    // connecting state has no label and is not among them.
    const auto escaped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Evil\\n[VPN] state=connected \\r") != std::string::npos &&
               line.find("[cut: ") != std::string::npos;
    });
    EXPECT_EQ(escaped, 3) << "the error, the state and the connect line";
}

// ---- the road through the gate ----

TEST_F(VPNManagerConnectTest, AConnectWithTheExtensionActiveReportsConnectingOnceBeforeLoading) {
    launch();
    // With the gate active a connect passes it within the call, so everything checked below has
    // happened before `connect` returns.
    activateExtension();
    auto group = rig.userDefaults->namedSuite(XConstant::suiteName);
    group->setString("norv.tunnel.status", "old report");
    group->setString("other", "stays");
    changes.clear();
    // Launching has loaded the configuration already, so the connect's own load is counted from
    // here.
    const std::size_t loadsBefore = rig.networkExtension->requestCount(Operation::loadAll);

    connect("dest-1");
    EXPECT_EQ(rig.log->lines(),
              (Strings{std::string("[VPN] connect V2RAY ") + serverLabel +
                           " endpoint=node.example.net:443 destination=dest-1 failover=absent",
                       "[VPN] state=connecting "}));
    // Reported once, although the attempt passes both the start of the connect and the opening of
    // the gate.
    EXPECT_EQ(changes, (std::vector<SeenChange>{{State::connecting, std::nullopt}}));
    // The load has been asked for but not answered: the page hears of connecting before the
    // preferences are read.
    EXPECT_EQ(rig.networkExtension->pendingCount(Operation::loadAll), 1u);
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::loadAll), loadsBefore + 1);

    EXPECT_EQ(vpn().destinationId(), "dest-1");
    EXPECT_EQ(vpn().serverLabel(), serverLabel);
    EXPECT_EQ(vpn().connectGeneration(), 1);
    EXPECT_TRUE(vpn().wantsConnected());
    EXPECT_TRUE(vpn().awaitingStart());
    // The report of an earlier tunnel is removed so that it does not stand for the new attempt.
    // Other keys of the suite are left alone.
    EXPECT_EQ(group->string("norv.tunnel.status"), std::nullopt);
    EXPECT_EQ(group->string("other"), "stays");
    EXPECT_EQ(rig.userNotifications->settingsRequestCount(), 1u);
}

TEST_F(VPNManagerConnectTest, AGroupSuiteThatCannotBeOpenedDoesNotStopTheConnect) {
    // Refused before the launch, so the manager finds no group suite at any point of its life.
    rig.userDefaults->refuse(XConstant::suiteName);
    launch();
    activateExtension();
    connect();
    rig.settle();
    EXPECT_EQ(rig.session()->starts().size(), 1u);
}

TEST_F(VPNManagerConnectTest, TheFailoverRecordIsForwardedOnlyWhenItPassesItsChecks) {
    struct Case {
        std::optional<nlohmann::json> failover;
        std::string note;
        bool forwarded;
    };
    nlohmann::json refused = failoverRecord();
    // A number where a string is expected makes the whole record unusable. The connect itself goes
    // on without it.
    refused["cityId"] = 9;
    const std::vector<Case> cases{
        {failoverRecord(), "on", true},
        {refused, "unusable payload, ignored", false},
        {std::nullopt, "absent", false},
    };
    launch();
    activateExtension();
    for (const Case& c : cases) {
        rig.log->clear();
        vpn().connect(sdkCredential(), {{"protocol", "v2ray"}}, std::nullopt, c.failover);
        EXPECT_EQ(rig.log->lines().front(),
                  "[VPN] connect V2RAY ? endpoint=node.example.net:443 destination=- failover=" + c.note);
        // The protocol configuration is written only after the load is answered, so it can be read
        // only after settling.
        rig.settle();
        auto saved = rig.vpn->manager();
        auto protocol = saved->protocolConfiguration();
        ASSERT_TRUE(protocol);
        EXPECT_EQ(protocol->providerConfiguration.contains("failover"), c.forwarded) << c.note;
        // Neither key may appear, with or without a failover record.
        EXPECT_FALSE(protocol->providerConfiguration.contains("nodeAddress"));
        EXPECT_FALSE(protocol->providerConfiguration.contains("serverName"));
        if (c.forwarded) {
            const auto& forwarded = std::get<std::map<std::string, std::string>>(protocol->providerConfiguration.at("failover"));
            // The forwarded values are normalised: "v2ray" has become "V2RAY", and the base
            // address has gained its final slash.
            EXPECT_EQ(forwarded.at("protocol"), "V2RAY");
            EXPECT_EQ(forwarded.at("apiBase"), "https://api." + std::string(DeploymentSettings::webDomain) + "/");
        }
    }
}

TEST_F(VPNManagerConnectTest, ApprovalPausesTheAttemptAndApprovingResumesItWithoutTheUser) {
    launch();
    // The approval sheet needs a window; without one, no alert would be counted below.
    rig.windows->setMainWindow(rig.windows->add("main"));
    changes.clear();
    connect();
    ASSERT_NE(rig.systemExtension->inFlight(), nullptr);
    EXPECT_EQ(rig.log->linesStartingWith("[sysext]"),
              Strings{"[sysext] activation requested (connect) for com.brenhold.norv.sdk-xray from /Applications/NORV.app"});
    EXPECT_EQ(rig.networkExtension->pendingCount(), 0u) << "nothing is loaded before the gate opens";

    rig.systemExtensions->needsApproval(rig.systemExtension->inFlight());
    // The page sees a disconnected state with a reason, while the manager keeps the attempt, its
    // destination and the wish to be connected. These are what the approval resumes.
    EXPECT_EQ(vpn().state(), State::disconnected);
    EXPECT_EQ(vpn().lastError(), "approval_needed");
    EXPECT_TRUE(vpn().wantsConnected());
    EXPECT_TRUE(vpn().awaitingStart());
    EXPECT_EQ(vpn().destinationId(), "dest-1");
    EXPECT_EQ(rig.log->linesStartingWith("[VPN] state=").back(), "[VPN] state=disconnected error=approval_needed");
    EXPECT_EQ(rig.alerts->shown().size(), 1u);

    // No second connect is made. The gate's success alone takes the waiting attempt back to
    // connecting, hence the third change.
    rig.activateExtension();
    EXPECT_EQ(changes, (std::vector<SeenChange>{{State::connecting, std::nullopt},
                                                {State::disconnected, "approval_needed"},
                                                {State::connecting, std::nullopt}}));
    EXPECT_FALSE(rig.alerts->shown().front()->isOpen());
    rig.settle();
    EXPECT_EQ(rig.session()->starts().size(), 1u);
}

TEST_F(VPNManagerConnectTest, AFailedActivationEndsTheAttemptWithTheGatesText) {
    launch();
    connect();
    // Unlike a pending approval, a failure is final: the wish to connect and the destination are
    // dropped as well.
    rig.systemExtensions->fail(rig.systemExtension->inFlight(),
                               {std::string(OSSystemExtensionErrorDomain), 11, "The request was canceled."});
    const std::string text = "system extension: requestCanceled: The request was canceled.";
    EXPECT_EQ(vpn().lastError(), text);
    EXPECT_EQ(vpn().state(), State::disconnected);
    EXPECT_FALSE(vpn().wantsConnected());
    EXPECT_EQ(vpn().destinationId(), std::nullopt);
    EXPECT_EQ(rig.log->lines().back(), "[VPN] state=disconnected error=" + text);
    // The attempt ended in front of the gate, so the preferences were not touched.
    EXPECT_EQ(rig.networkExtension->pendingCount(), 0u);
}

TEST_F(VPNManagerConnectTest, ADisconnectWhileTheGateWaitsDropsTheAttemptSilently) {
    launch();
    connect();
    // The activation stays in flight after the disconnect, and its answers still arrive. They
    // belong to an attempt the user has given up, so neither may change the state or leave an
    // error.
    vpn().disconnect();
    changes.clear();
    rig.systemExtensions->needsApproval(rig.systemExtension->inFlight());
    rig.systemExtensions->fail(rig.systemExtension->inFlight(), {std::string(OSSystemExtensionErrorDomain), 9, "D"});
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(vpn().lastError(), std::nullopt);
}

TEST_F(VPNManagerConnectTest, OnlyTheLastOfTwoConnectsBehindTheGateStarts) {
    launch();
    connect("first");
    vpn().connect(sdkCredential("second.example.net"), {{"protocol", "V2RAY"}, {"address", "198.51.100.4"}}, "second",
                  std::nullopt);
    // Both attempts wait at the gate for the same activation. When it succeeds both are called,
    // and the first has to notice that it has been overtaken.
    EXPECT_EQ(rig.systemExtension->waiterCount(), 2u);
    EXPECT_EQ(rig.systemExtensions->submitted(Kind::activation).size(), 1u);

    rig.activateExtension();
    rig.settle();
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::save), 1u) << "the first attempt never proceeded";
    ASSERT_EQ(rig.session()->starts().size(), 1u);
    EXPECT_EQ(rig.vpn->manager()->protocolConfiguration()->serverAddress, "second.example.net:443");
    EXPECT_EQ(vpn().destinationId(), "second");
}

TEST_F(VPNManagerConnectTest, OnlyTheLastOfTwoConnectsInFlightIssuesAStart) {
    launch();
    // With the gate open neither attempt waits there, so the first is already loading when the
    // second begins. That is why two saves are expected here, against one when both wait behind
    // the gate.
    activateExtension();
    connect("first");
    vpn().connect(sdkCredential("second.example.net"), server(), "second", std::nullopt);
    // Both attempts load, save and reload; only the current one starts.
    rig.settle();
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::save), 2u);
    // Counted over every configuration the fake has made, so that a start on one the manager no
    // longer holds would be noticed too.
    std::size_t starts = 0;
    for (const auto& made : rig.networkExtension->made()) starts += made->session()->starts().size();
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(rig.session()->starts().size(), 1u);
    EXPECT_EQ(rig.vpn->manager()->protocolConfiguration()->serverAddress, "second.example.net:443");
}

TEST_F(VPNManagerConnectTest, ARunningTunnelIsStoppedBeforeTheNextStart) {
    launchConnected();
    // Kept so that the counts below refer to the session that was running before the switch. It
    // has one start already, from the first connection.
    auto session = rig.session();
    rig.log->clear();
    vpn().connect(sdkCredential("oslo.example.net"), {{"protocol", "V2RAY"}, {"city", "Oslo"}, {"address", "198.51.100.4"}},
                  "oslo", std::nullopt);
    EXPECT_EQ(rig.log->lines().back(), "[VPN] tunnel is 3; stopping before switching to Oslo 198.51.100.4");
    EXPECT_EQ(session->stopCount(), 1u);
    // The new attempt is parked until the old tunnel has stopped. Nothing is loaded or saved for
    // it meanwhile, as the configuration is still in use.
    EXPECT_TRUE(vpn().hasPendingStart());
    EXPECT_EQ(rig.networkExtension->pendingCount(), 0u);

    // The old tunnel's progress is still reported; the start waits for its stop.
    rig.report(VPNStatus::disconnecting);
    EXPECT_EQ(vpn().state(), State::disconnecting);
    EXPECT_EQ(rig.networkExtension->pendingCount(), 0u);
    // The stop is not reported to the page as disconnected; it releases the parked start, and the
    // state goes straight to connecting.
    rig.report(VPNStatus::disconnected);
    EXPECT_EQ(vpn().state(), State::connecting);
    EXPECT_FALSE(vpn().hasPendingStart());
    // The time of the stop is noted, as the next start has to keep its distance from it.
    EXPECT_EQ(vpn().stoppedAt(), rig.queue->now());

    // Settling answers the preference operations but does not move the clock, so the start is
    // still held back by the delay.
    rig.settle();
    EXPECT_EQ(session->starts().size(), 1u) << "1.5 s after the stop, not before";
    rig.queue->advance(Seconds{1.5});
    EXPECT_EQ(session->starts().size(), 2u);
    EXPECT_EQ(rig.vpn->manager()->protocolConfiguration()->serverAddress, "oslo.example.net:443");
}

TEST_F(VPNManagerConnectTest, ALaterConnectReplacesTheStartThatWaitsForTheOldTunnel) {
    launchConnected();
    auto session = rig.session();
    vpn().connect(sdkCredential("a.example.net"), {{"protocol", "V2RAY"}, {"name", "A"}}, "a", std::nullopt);
    // The tunnel has not reported its stop yet, so B takes the place of A as the parked start and
    // asks for the stop once more.
    vpn().connect(sdkCredential("b.example.net"), {{"protocol", "V2RAY"}, {"name", "B"}}, "b", std::nullopt);
    EXPECT_EQ(rig.log->lines().back(), "[VPN] tunnel is 3; stopping before switching to B");
    EXPECT_EQ(session->stopCount(), 2u);

    // One report of the stop is enough, although the stop was asked for twice, and it releases B
    // alone.
    rig.report(VPNStatus::disconnected);
    rig.settle();
    rig.queue->advance(Seconds{1.5});
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::save), 2u) << "one save at the first connect, one now";
    // The start of the first connection and the one for B; A was not started.
    EXPECT_EQ(session->starts().size(), 2u);
    EXPECT_EQ(rig.vpn->manager()->protocolConfiguration()->serverAddress, "b.example.net:443");
    EXPECT_EQ(vpn().destinationId(), "b");
}

}  // namespace
}  // namespace norv
