// Following the tunnel: the system's status, the tunnel's own reports, the stuck notification,
// the user's disconnect, and completions that arrive after the manager is gone.
#include <gtest/gtest.h>

#include "tunnel/TunnelShared.h"
#include "tunnel_config/XConstant.h"
#include "VPNManagerFixture.h"

namespace norv {
namespace {

using Strings = std::vector<std::string>;

// The records differ in updatedAt (1, 2 and 3), so a test can tell from that number which one the
// manager holds.
constexpr const char* healthy = R"({"state":"healthy","failovers":0,"updatedAt":1})";
constexpr const char* stuck = R"({"state":"stuck","failovers":3,"lastReason":"no node","updatedAt":2})";
constexpr const char* recovering = R"({"state":"recovering","failovers":1,"updatedAt":3})";

// Nothing here completes by itself: a test answers the fakes, runs the queue or advances its
// clock, and then checks. A check made before the queue has run still sees the earlier state, and
// some tests rely on that.
class VPNManagerStatusTest : public VPNManagerFixture {
protected:
    // The tunnel answers a status request with `record`: one already waiting, or the one that
    // its status-changed notification asks for.
    void tunnelReports(std::optional<std::string_view> record) {
        auto session = rig.session();
        // The manager sends a request on the notification only while its connection is up, so call
        // this with the session connecting, connected or reasserting. With the session down, no
        // request would be there to answer.
        if (session->pendingMessageCount() == 0) {
            rig.darwinNotify->post(TunnelShared::statusChangedNotification);
            // The notification is handled on the main queue, so the request exists only after this
            // run and must come before the reply.
            rig.queue->runUntilIdle();
        }
        session->reply(record);
        // The reply is also handed to the main queue; until it runs, tunnelStatus() still gives
        // the former record.
        rig.queue->runUntilIdle();
    }

    std::size_t stuckPosts() const { return rig.userNotifications->added().size(); }
    std::size_t stuckRemovals() const { return rig.userNotifications->removedDelivered().size(); }
};

TEST_F(VPNManagerStatusTest, ALaunchWithTheTunnelConnectedFollowsIt) {
    auto stored = rig.networkExtension->addStored(
        TunnelProviderProtocol{std::string("com.brenhold.norv.sdk-xray"), std::string("n:1"), true, {}});
    // No notification goes out for this status, so the manager has to read it from the loaded
    // configuration during launch.
    stored->session()->setStatusSilently(VPNStatus::connected);
    launch();
    EXPECT_EQ(rig.log->lines(), (Strings{"[VPN] NEVPNStatus 3", "[VPN] state=connected "}));
    EXPECT_EQ(vpn().state(), State::connected);
    EXPECT_EQ(changes, (std::vector<SeenChange>{{State::connected, std::nullopt}}));
    // Finding the tunnel connected is enough to ask it for its status once, without waiting for a
    // status-changed notification.
    ASSERT_EQ(stored->session()->messages().size(), 1u);
    EXPECT_EQ(stored->session()->messages().front(), TunnelShared::statusRequestMessage());

    // No connection is wanted in this run: its stop is no error.
    rig.report(VPNStatus::disconnected);
    EXPECT_EQ(vpn().state(), State::disconnected);
    EXPECT_EQ(vpn().lastError(), std::nullopt);
}

TEST_F(VPNManagerStatusTest, ALaunchWithoutAConfigurationHoldsANewOne) {
    launch();
    // With nothing stored, launch makes one configuration and holds it in memory. It reaches the
    // stored list only through a save, which a launch does not do.
    ASSERT_EQ(rig.networkExtension->made().size(), 1u);
    EXPECT_EQ(rig.vpn->manager(), rig.networkExtension->made().front());
    EXPECT_TRUE(rig.networkExtension->stored().empty()) << "not saved";
    EXPECT_EQ(rig.log->lines(), Strings{"[VPN] NEVPNStatus 0"});
    EXPECT_EQ(changes, (std::vector<SeenChange>{{State::disconnected, std::nullopt}}));
}

// A plain TEST with a rig built per case, so that the error, log and messages of one status cannot
// leak into the next.
TEST(VPNManagerStatusTable, EachSystemStatusSetsItsState) {
    struct Case {
        // Held as a number so that 6 and -1, which lie outside NEVPNStatus's 0 to 5, can be tried
        // too. Both are read as disconnected.
        int status;
        VPNManager::State state;
        bool asksTheTunnel;
    };
    using State = VPNManager::State;
    const std::vector<Case> cases{
        {0, State::disconnected, false}, {1, State::disconnected, false}, {2, State::connecting, true},
        {3, State::connected, true},     {4, State::connecting, true},    {5, State::disconnecting, false},
        {6, State::disconnected, false}, {-1, State::disconnected, false},
    };
    for (const Case& c : cases) {
        VPNManagerTestRig rig;
        rig.launch();
        rig.settle();
        // A failure text that only the connected report clears.
        rig.vpn->refresh();
        // The failed load leaves "load: gone" as lastError. Without an error in place beforehand,
        // the last check of the loop could not show which statuses keep it and which one clears
        // it.
        rig.networkExtension->fail(FakeNetworkExtension::Operation::loadAll, {"X", 1, "gone"});
        ASSERT_EQ(rig.vpn->lastError(), "load: gone");
        // Launch and the failed refresh have logged already; after clearing, the first line must
        // come from the report below.
        rig.log->clear();

        rig.report(static_cast<VPNStatus>(c.status));
        EXPECT_EQ(rig.log->lines().front(), "[VPN] NEVPNStatus " + std::to_string(c.status));
        EXPECT_EQ(rig.vpn->state(), c.state) << c.status;
        // The launch found status 0 and asked nothing, so the count belongs to this report alone:
        // one message for 2, 3 and 4, none for the rest.
        EXPECT_EQ(rig.session()->messages().size(), c.asksTheTunnel ? 1u : 0u) << c.status;
        // A connecting report (2) keeps the old error; connected (3) removes it.
        EXPECT_EQ(rig.vpn->lastError().has_value(), c.status != 3) << c.status;
    }
}

// The same disconnected report gives two different errors, and what decides is whether connected
// was reported since the start.
TEST_F(VPNManagerStatusTest, AStartThatNeverConnectsFailsAndAConnectedTunnelThatStopsDropped) {
    launch();
    activateExtension();
    connect();
    rig.settle();
    rig.report(VPNStatus::connecting);
    // The tunnel went from connecting straight to disconnected, so the start counts as failed. The
    // wish and the destination are dropped with it.
    rig.report(VPNStatus::disconnected);
    EXPECT_EQ(vpn().lastError(), "tunnel failed to start");
    EXPECT_EQ(vpn().state(), State::disconnected);
    EXPECT_EQ(vpn().destinationId(), std::nullopt);
    EXPECT_FALSE(vpn().wantsConnected());
    EXPECT_EQ(rig.log->lines().back(), "[VPN] state=disconnected error=tunnel failed to start");

    connect();
    rig.settle();
    rig.queue->advance(Seconds{1.5});
    rig.report(VPNStatus::connecting);
    rig.report(VPNStatus::connected);
    // The error of the first attempt lasted until this connected report.
    EXPECT_EQ(vpn().lastError(), std::nullopt);
    rig.report(VPNStatus::disconnected);
    // This time connected came first and no disconnecting was reported, so the stop counts as a
    // drop.
    EXPECT_EQ(vpn().lastError(), "tunnel dropped");
    EXPECT_EQ(vpn().destinationId(), std::nullopt);
}

TEST_F(VPNManagerStatusTest, AStopWhileStillWantedAfterDisconnectingKeepsTheWish) {
    launchConnected();
    // The disconnecting report makes the difference from a drop: the stop that follows sets no
    // error and leaves the wish and destination for a later start. Without it, the result would be
    // "tunnel dropped".
    rig.report(VPNStatus::disconnecting);
    rig.report(VPNStatus::disconnected);
    EXPECT_EQ(vpn().state(), State::disconnected);
    EXPECT_EQ(vpn().lastError(), std::nullopt);
    EXPECT_TRUE(vpn().wantsConnected());
    EXPECT_EQ(vpn().destinationId(), "dest-1");
}

TEST_F(VPNManagerStatusTest, ReportsOfTheTunnelBeingReplacedAreOnlyLogged) {
    launch();
    activateExtension();
    connect();  // the start is awaited until the configuration is saved
    // The connect has logged and reported changes of its own, which would hide what the old
    // tunnel's reports add.
    changes.clear();
    rig.log->clear();
    for (VPNStatus status : {VPNStatus::connecting, VPNStatus::connected, VPNStatus::reasserting}) {
        rig.report(status);
    }
    EXPECT_EQ(rig.log->lines(), (Strings{"[VPN] NEVPNStatus 2 from the tunnel being replaced: not reported",
                                         "[VPN] NEVPNStatus 3 from the tunnel being replaced: not reported",
                                         "[VPN] NEVPNStatus 4 from the tunnel being replaced: not reported"}));
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(rig.session()->messages().empty());

    // Its stop is recorded, and changes nothing else while no start waits for it.
    rig.queue->advance(Seconds{3});
    rig.report(VPNStatus::disconnected);
    EXPECT_EQ(vpn().stoppedAt(), rig.queue->now());
    // This connecting state was set by the new connect; the old tunnel's stop must not turn it
    // into disconnected.
    EXPECT_EQ(vpn().state(), State::connecting);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(vpn().wantsConnected());
}

TEST_F(VPNManagerStatusTest, OnlyTheHeldConnectionsNotificationsCount) {
    auto other = rig.networkExtension->addStored(std::nullopt);
    launch();
    rig.log->clear();
    changes.clear();
    // Two posts must be ignored: one from another configuration's connection, and one that names
    // no sender at all.
    other->session()->setStatus(VPNStatus::connected);
    rig.notificationCenter->post(NotificationNames::vpnStatusDidChange, nullptr);
    rig.queue->runUntilIdle();
    EXPECT_TRUE(rig.log->lines().empty());
    EXPECT_TRUE(changes.empty());

    // The held connection's own report still counts, which shows that the silence above came from
    // filtering and not from a missing observer.
    rig.report(VPNStatus::disconnecting);
    EXPECT_EQ(vpn().state(), State::disconnecting);
}

TEST_F(VPNManagerStatusTest, TheApplicationBecomingActiveRefreshes) {
    launch();
    // Launch has made loads of its own, so the test compares with the count before the
    // notification.
    const std::size_t loads = rig.networkExtension->requestCount(Operation::loadAll);
    rig.notificationCenter->post(NotificationNames::applicationDidBecomeActive, nullptr);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::loadAll), loads + 1);
}

TEST_F(VPNManagerStatusTest, AFailedRefreshReportsTheErrorThenTheHeldStatus) {
    launch();
    rig.log->clear();
    changes.clear();
    vpn().refresh();
    rig.networkExtension->fail(Operation::loadAll, {"NEConfigurationErrorDomain", 11, "IPC failed"});
    // The failure is reported first, then the status of the configuration still held. Status 0
    // does not clear the error, so both state lines carry it, and each of them is one change.
    EXPECT_EQ(rig.log->lines(), (Strings{"[VPN] error: load: IPC failed", "[VPN] state=disconnected error=load: IPC failed",
                                         "[VPN] NEVPNStatus 0", "[VPN] state=disconnected error=load: IPC failed"}));
    EXPECT_EQ(changes.size(), 2u);
}

// ---- disconnect ----

TEST_F(VPNManagerStatusTest, ADisconnectWithNothingRunningIsImmediate) {
    launch();
    auto group = rig.userDefaults->namedSuite(XConstant::suiteName);
    // A record left over from an earlier run; a disconnect removes it even when no tunnel is up.
    group->setString("norv.tunnel.status", "old");
    rig.log->clear();
    changes.clear();
    vpn().disconnect();
    // There is nothing to stop, so the manager goes directly to disconnected and logs no
    // disconnect line.
    EXPECT_TRUE(rig.log->linesStartingWith("[VPN] disconnect").empty());
    EXPECT_EQ(changes, (std::vector<SeenChange>{{State::disconnected, std::nullopt}}));
    // The generation moves on even for a disconnect that stops nothing.
    EXPECT_EQ(vpn().connectGeneration(), 1);
    EXPECT_EQ(group->string("norv.tunnel.status"), std::nullopt);
}

TEST_F(VPNManagerStatusTest, ADisconnectOfAConnectedTunnelWaitsForTheSystemsReport) {
    launchConnected();
    tunnelReports(healthy);
    // Without a record held here, the later check for nullopt would pass without showing that
    // disconnect drops it.
    ASSERT_TRUE(vpn().tunnelStatus());
    rig.log->clear();
    vpn().disconnect();
    EXPECT_EQ(rig.log->lines(), (Strings{"[VPN] disconnect", "[VPN] state=disconnecting "}));
    EXPECT_EQ(rig.session()->stopCount(), 1u);
    // The record goes at once, while the destination and the stop time wait for the system's
    // report.
    EXPECT_EQ(vpn().tunnelStatus(), std::nullopt);
    EXPECT_EQ(vpn().destinationId(), "dest-1") << "cleared when the stop is reported";
    EXPECT_FALSE(vpn().stoppedAt());

    // The two seconds separate the call from the report: stoppedAt must be the time of the report.
    rig.queue->advance(Seconds{2});
    rig.report(VPNStatus::disconnected);
    EXPECT_EQ(vpn().state(), State::disconnected);
    // The user asked for this stop, so it is not reported as "tunnel dropped".
    EXPECT_EQ(vpn().lastError(), std::nullopt);
    EXPECT_EQ(vpn().destinationId(), std::nullopt);
    EXPECT_EQ(vpn().stoppedAt(), rig.queue->now());
}

TEST_F(VPNManagerStatusTest, ADisconnectDropsTheStartThatWaitsForTheOldTunnel) {
    launchConnected();
    // A tunnel is still up, so this start is kept until the old one has stopped.
    connect("next");
    ASSERT_TRUE(vpn().hasPendingStart());
    vpn().disconnect();
    EXPECT_FALSE(vpn().hasPendingStart());
    // This stop would normally release the waiting start. Settling and five more seconds give a
    // leftover start the chance to show itself; the count stays at the one made by
    // launchConnected.
    rig.report(VPNStatus::disconnected);
    rig.settle();
    rig.queue->advance(Seconds{5});
    EXPECT_EQ(rig.session()->starts().size(), 1u);
    EXPECT_EQ(vpn().state(), State::disconnected);
}

// ---- the tunnel's own reports ----

TEST_F(VPNManagerStatusTest, AReportIsTakenOnTheMainQueueOnlyWhenItDiffers) {
    launchConnected();
    // Two requests already wait, so the two healthy replies below need no notification, which
    // would add a change of its own.
    ASSERT_EQ(rig.session()->pendingMessageCount(), 2u);
    changes.clear();
    rig.session()->replyFromAnotherThread(std::string_view(healthy));
    EXPECT_EQ(vpn().tunnelStatus(), std::nullopt) << "not before the main queue runs";
    rig.queue->runUntilIdle();
    ASSERT_TRUE(vpn().tunnelStatus());
    EXPECT_EQ(vpn().tunnelStatus()->updatedAt, 1);
    EXPECT_EQ(changes.size(), 1u);

    rig.session()->reply(std::string_view(healthy));
    rig.queue->runUntilIdle();
    EXPECT_EQ(changes.size(), 1u) << "the same record twice: one change";

    // Unreadable or missing replies leave the record held.
    for (std::optional<std::string_view> reply :
         {std::optional<std::string_view>(R"({"state":"lost"})"), std::optional<std::string_view>("not json"),
          std::optional<std::string_view>()}) {
        tunnelReports(reply);
    }
    EXPECT_EQ(vpn().tunnelStatus()->updatedAt, 1);
    // The first healthy reply gave one change and its repeat none. No request waits after that, so
    // each of the three tunnelReports calls posts a notification: 1 + 3 = 4.
    EXPECT_EQ(changes.size(), 4u) << "one per notification, none per unreadable reply";
}

TEST_F(VPNManagerStatusTest, AReplyAfterTheTunnelWentDownIsDropped) {
    launchConnected();
    // The requests sent while the tunnel was up stay unanswered, so a reply can still come in
    // after the stop.
    rig.report(VPNStatus::disconnected);
    changes.clear();
    rig.session()->reply(std::string_view(healthy));
    rig.queue->runUntilIdle();
    EXPECT_EQ(vpn().tunnelStatus(), std::nullopt);
    EXPECT_TRUE(changes.empty());
}

TEST_F(VPNManagerStatusTest, TheStatusNotificationAsksWhileUpAndForgetsOtherwise) {
    launch();
    changes.clear();
    rig.darwinNotify->postFromAnotherThread(TunnelShared::statusChangedNotification);
    // The post comes from another thread, and nothing may be reported before the main queue runs.
    EXPECT_TRUE(changes.empty());
    rig.queue->runUntilIdle();
    // While down, the notification still gives one change but sends no request.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(vpn().tunnelStatus(), std::nullopt);
    EXPECT_TRUE(rig.session()->messages().empty());

    // Set without a status report, so that the request and the second change can only come from
    // the notification. Reasserting counts as up.
    rig.session()->setStatusSilently(VPNStatus::reasserting);
    rig.darwinNotify->post(TunnelShared::statusChangedNotification);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.session()->messages().size(), 1u);
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(VPNManagerStatusTest, ARefusedStatusRequestIsOnlyLogged) {
    launchConnected();
    rig.session()->refuseMessages(PlatformError{"NEVPNErrorDomain", 3, "The VPN session is not connected"});
    changes.clear();
    rig.darwinNotify->post(TunnelShared::statusChangedNotification);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.log->lines().back(), "[VPN] status request not sent: The VPN session is not connected");
    // The one change belongs to the notification itself; the refusal adds a log line and no
    // further change.
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(VPNManagerStatusTest, TheStuckNotificationFollowsTheReports) {
    struct Case {
        std::vector<const char*> reports;
        std::size_t posts;
        std::size_t removals;
    };
    // A change to stuck posts, and healthy removes only when it comes directly after stuck. In the
    // first row the repeated stuck posts nothing more: 1 post, 1 removal. In the second,
    // recovering lets the next stuck post again: 2 posts. In the third, recovering stands between
    // stuck and healthy, so nothing is removed.
    const std::vector<Case> cases{
        {{healthy, stuck, stuck, healthy}, 1, 1},
        {{stuck, recovering, stuck}, 2, 0},
        {{stuck, recovering, healthy}, 1, 0},
        {{stuck, healthy, stuck, healthy}, 2, 2},
    };
    for (const Case& c : cases) {
        // Posts and removals add up in a rig, so every row gets its own.
        VPNManagerTestRig local;
        VPNManager& manager = local.launch();
        local.settle();
        // The extension is made active before the connect, which would otherwise wait for it and
        // not reach a start in settle().
        local.systemExtension->ensureActive([] {}, [](const SystemExtension::Outcome&) {});
        local.activateExtension();
        manager.connect(sdkCredential(), server(), "dest", std::nullopt);
        local.settle();
        local.report(VPNStatus::connected);
        for (const char* record : c.reports) {
            // The same steps as tunnelReports, which works on the fixture's rig and cannot be used
            // with this local one.
            if (local.session()->pendingMessageCount() == 0) {
                local.darwinNotify->post(TunnelShared::statusChangedNotification);
                local.queue->runUntilIdle();
            }
            local.session()->reply(std::string_view(record));
            local.queue->runUntilIdle();
        }
        EXPECT_EQ(local.userNotifications->added().size(), c.posts) << c.reports.size();
        EXPECT_EQ(local.userNotifications->removedDelivered().size(), c.removals) << c.reports.size();
        // Posts and removals share one identifier; a removal under another name would leave the
        // notification on screen.
        for (const auto& removed : local.userNotifications->removedDelivered()) {
            EXPECT_EQ(removed, Strings{"norv.tunnel.stuck"});
        }
        for (const auto& added : local.userNotifications->added()) EXPECT_EQ(added.identifier, "norv.tunnel.stuck");
    }
}

TEST_F(VPNManagerStatusTest, ThePostsOutcomeIsLoggedForTheManager) {
    launchConnected();
    tunnelReports(stuck);
    rig.userNotifications->answerAdd();
    // A healthy report in between makes the next stuck a new change. Two stuck reports in a row
    // would post once and leave the second answer without a post.
    tunnelReports(healthy);
    tunnelReports(stuck);
    rig.userNotifications->answerAdd(PlatformError{"UNErrorDomain", 1, "Notifications are not allowed"});
    EXPECT_EQ(rig.log->linesStartingWith("[VPN] watchdog"),
              (Strings{"[VPN] watchdog: notification posted",
                       "[VPN] watchdog: notification not posted: Notifications are not allowed"}));
}

TEST_F(VPNManagerStatusTest, EveryConnectAsksForPermissionOnlyWhileUndecided) {
    launch();
    activateExtension();
    connect();
    // Undecided leads to the authorization request; the second connect finds it authorized and
    // asks no more. Hence two settings requests but one authorization request.
    rig.userNotifications->answerSettings(UserNotificationAuthorizationStatus::notDetermined);
    rig.userNotifications->answerAuthorization(true);
    connect();
    rig.userNotifications->answerSettings(UserNotificationAuthorizationStatus::authorized);
    EXPECT_EQ(rig.userNotifications->settingsRequestCount(), 2u);
    EXPECT_EQ(rig.userNotifications->authorizationRequests().size(), 1u);
    EXPECT_EQ(rig.log->linesStartingWith("[VPN] notification"), Strings{"[VPN] notification authorization granted=true"});
}

// ---- a manager that is gone ----

TEST_F(VPNManagerStatusTest, ADestroyedManagerIgnoresEveryLateCompletion) {
    launchConnected();
    connect("next");  // a start now waits for the old tunnel
    std::weak_ptr<VPNManager> weak = rig.vpn;
    // Session and count are taken while the manager lives, to be compared after it is gone.
    auto session = rig.session();
    const std::size_t made = rig.networkExtension->made().size();

    vpn().refresh();  // a load waits
    rig.vpn.reset();
    // A callback that held a strong pointer would fail here, before any late completion is tried.
    EXPECT_TRUE(weak.expired()) << "nothing the manager left behind keeps it alive";

    rig.networkExtension->answerAll();
    // launchConnected leaves two status requests waiting, one for each of these replies. Both say
    // stuck, which a living manager would turn into a notification.
    session->reply(std::string_view(stuck));
    session->replyFromAnotherThread(std::string_view(stuck));
    session->setStatus(VPNStatus::disconnected);
    rig.darwinNotify->post(TunnelShared::statusChangedNotification);
    rig.notificationCenter->post(NotificationNames::applicationDidBecomeActive, nullptr);
    // Long enough for a delayed start to come due.
    rig.queue->advance(Seconds{5});
    rig.settle();

    EXPECT_EQ(rig.networkExtension->made().size(), made);
    EXPECT_EQ(rig.networkExtension->pendingCount(), 0u);
    // The one start is that of launchConnected; "next" never gets its own.
    EXPECT_EQ(session->starts().size(), 1u);
    EXPECT_TRUE(rig.userNotifications->added().empty());
}

TEST_F(VPNManagerStatusTest, AManagerGoneDuringItsStartNeverStarts) {
    launch();
    activateExtension();
    connect();
    // The connect's requests are answered in the order it makes them: load the list, save, load
    // again. The queue has not run yet when the manager is destroyed, so a step left there must
    // not start the session.
    rig.networkExtension->answer(Operation::loadAll);
    rig.networkExtension->answer(Operation::save);
    rig.networkExtension->answer(Operation::load);
    auto session = rig.session();
    rig.vpn.reset();
    rig.queue->runUntilIdle();
    EXPECT_TRUE(session->starts().empty());
}

TEST_F(VPNManagerStatusTest, AManagerGoneBehindTheGateNeverLoads) {
    launch();
    connect();
    rig.vpn.reset();
    // Counted after the launch, which loads too, and before the activation that would let the
    // waiting connect go on.
    const std::size_t loads = rig.networkExtension->requestCount(Operation::loadAll);
    rig.activateExtension();
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::loadAll), loads);
}

}  // namespace
}  // namespace norv
