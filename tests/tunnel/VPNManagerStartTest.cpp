// Saving the tunnel configuration and starting it: the preferences, the configuration written,
// the errors of each step, the pause after a stop and attempts dropped on the way.
#include <gtest/gtest.h>

#include "foundation/Uuid.h"
#include "tunnel/SDKFiles.h"
#include "VPNManagerFixture.h"

namespace norv {
namespace {

using Strings = std::vector<std::string>;

// These tests answer the steps of an attempt in their fixed order: loadAll, save, load for the
// reload, then the start on the main queue. An answer goes to a request that is already pending,
// so the calls cannot be swapped, and rig.settle() carries out whatever steps remain.
class VPNManagerStartTest : public VPNManagerFixture {
protected:
    // Launched, extension active, a connect whose configuration load waits.
    void connectUntilLoad() {
        // launch() settles the manager's own first load, so the one left pending at the end
        // belongs to the connect.
        launch();
        activateExtension();
        connect();
        ASSERT_EQ(rig.networkExtension->pendingCount(Operation::loadAll), 1u);
    }

    // Launched and connected, then disconnected by the user at `rig.queue->now()`.
    void stoppedAfterConnected() {
        // The session has one start behind it from here on, so tests that begin this way count the
        // next one as the second.
        launchConnected();
        vpn().disconnect();
        rig.report(VPNStatus::disconnected);
        ASSERT_EQ(vpn().stoppedAt(), rig.queue->now());
    }

    // Counts 0 while there is no session, so a test may ask before a configuration exists.
    std::size_t starts() const { return rig.session() ? rig.session()->starts().size() : 0; }
};

class LegacyVPNManagerStartTest : public VPNManagerFixture {
protected:
    LegacyVPNManagerStartTest() : VPNManagerFixture(TunnelEngine::legacy) {}
};

// Sets only the provider identifier, which is what the manager goes by when it tells the
// application's configurations from others.
TunnelProviderProtocol ownProtocol(std::string_view provider) {
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = std::string(provider);
    return protocol;
}

TEST_F(VPNManagerStartTest, TheSdkConfigurationIsWrittenSavedReloadedAndStarted) {
    connectUntilLoad();
    rig.networkExtension->answer(Operation::loadAll);
    // The configuration is filled in before the save is requested, so everything written can be
    // inspected while the save still waits. The manager already holds the same object.
    auto configuration = rig.networkExtension->pendingManager(Operation::save);
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration, rig.vpn->manager());

    auto protocol = configuration->protocolConfiguration();
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->providerBundleIdentifier, "com.brenhold.norv.sdk-xray");
    EXPECT_EQ(protocol->serverAddress, "node.example.net:443");
    EXPECT_TRUE(protocol->excludeLocalNetworks);
    // The expected file is built again from an equal credential, so this comparison relies on
    // SDKFiles::xray giving the same data for the same input.
    auto file = SDKFiles::xray(sdkCredential());
    ASSERT_TRUE(file);
    EXPECT_EQ(protocol->providerConfiguration,
              (ProviderConfigurationDictionary{{"nodeAddress", std::string("203.0.113.7")},
                                               {"serverName", std::string("Tokyo 1")},
                                               {"sdkXrayFile", file->data}}));
    EXPECT_EQ(configuration->localizedDescription(), "dOZU tunnel");
    EXPECT_TRUE(configuration->isEnabled());
    EXPECT_FALSE(configuration->isOnDemandEnabled());
    EXPECT_FALSE(configuration->hasOnDemandRules());

    rig.networkExtension->answer(Operation::save);
    EXPECT_EQ(rig.networkExtension->pendingManager(Operation::load), configuration);
    EXPECT_EQ(rig.networkExtension->stored(), (std::vector{configuration}));
    // Answering the reload only queues the start. A test that counts starts right after this
    // answer still sees the old number until the queue runs.
    rig.networkExtension->answer(Operation::load);
    EXPECT_EQ(starts(), 0u) << "the start runs on the main queue, not within the reload's answer";

    // First connect after launch: no stop recorded, so no pause.
    rig.queue->runUntilIdle();
    ASSERT_EQ(starts(), 1u);
    const VPNStartOptions options = rig.session()->starts().front();
    ASSERT_EQ(options.size(), 1u);
    ASSERT_TRUE(Uuid::parse(options.at("activationAttemptId")));
    EXPECT_EQ(rig.log->lines().back(), "[VPN] startVPNTunnel issued");
    // Waiting ends when the start is issued, not when the tunnel comes up. The connecting state
    // dates from the connect.
    EXPECT_FALSE(vpn().awaitingStart());
    EXPECT_EQ(vpn().state(), State::connecting) << "the start itself reports nothing";
}

TEST_F(LegacyVPNManagerStartTest, ALegacyConfigurationWithoutPageOptionsHoldsOnlyTheModelAndTheDns) {
    launch();
    activateExtension();
    // The server has no address or name and there is no failover record, so none of the optional
    // entries has a source.
    vpn().connect(legacyCredential(), {{"protocol", "V2RAY"}}, std::nullopt, std::nullopt);
    rig.settle();
    auto saved = rig.configuration()->savedProtocol();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->providerBundleIdentifier, "com.brenhold.norv.tunnel");
    EXPECT_EQ(saved->serverAddress, "192.0.2.10:443");
    EXPECT_TRUE(saved->excludeLocalNetworks);
    Strings keys;
    for (const auto& [key, value] : saved->providerConfiguration) keys.push_back(key);
    EXPECT_EQ(keys, (Strings{"dns", "xrayConfig"}));
    EXPECT_EQ(rig.session()->starts().size(), 1u);
}

// Configurations of either engine's provider count as the application's own, whichever engine is
// running. The first is kept and later ones are removed at launch. One with another provider,
// without a protocol or without a provider identifier is left in place.
TEST_F(VPNManagerStartTest, OnlyTheFirstOfTheApplicationsConfigurationsIsKept) {
    auto other = rig.networkExtension->addStored(ownProtocol("com.example.other-vpn"));
    auto notATunnel = rig.networkExtension->addStored(std::nullopt);
    auto noProvider = rig.networkExtension->addStored(TunnelProviderProtocol{});
    auto first = rig.networkExtension->addStored(ownProtocol("com.brenhold.norv.tunnel"));
    auto second = rig.networkExtension->addStored(ownProtocol("com.brenhold.norv.sdk-xray"));
    auto third = rig.networkExtension->addStored(ownProtocol("com.brenhold.norv.tunnel"));
    launch();
    EXPECT_EQ(rig.vpn->manager(), first);
    EXPECT_EQ(rig.networkExtension->stored(), (std::vector{other, notATunnel, noProvider, first}));
    EXPECT_TRUE(rig.networkExtension->made().empty());

    // The kept one is the one a connect writes and starts.
    activateExtension();
    connect();
    rig.settle();
    EXPECT_EQ(first->session()->starts().size(), 1u);
    // The kept configuration was stored for the other provider, and the connect rewrites it for
    // the current engine instead of making a new one.
    EXPECT_EQ(first->savedProtocol()->providerBundleIdentifier, "com.brenhold.norv.sdk-xray");
}

TEST_F(VPNManagerStartTest, EachStepsErrorEndsTheAttemptWithItsText) {
    struct Case {
        Operation step;  // the step that fails: load all, save or the reload; or the start after the reload
        bool atStart;
        PlatformError error;
        std::string text;
    };
    const std::string denied = ": VPN configuration not allowed (user declined the VPN prompt, or the profile is not permitted)";
    // Known codes of NEVPNErrorDomain are replaced by fixed texts. An unknown code or a foreign
    // domain keeps the description and adds both, so code 7 in domain X reads "D (X 7)". The
    // configuration error in the first case shows its description alone. The prefix names the
    // step, and the last two cases differ from the reload ones only by "start".
    const std::vector<Case> cases{
        {Operation::loadAll, false, {"NEConfigurationErrorDomain", 11, "IPC failed"}, "load: IPC failed"},
        {Operation::save, false, {"NEVPNErrorDomain", 5, "D"}, "save" + denied},
        {Operation::save, false, {"NEVPNErrorDomain", 1, "D"}, "save: VPN configuration invalid"},
        {Operation::save, false, {"NEVPNErrorDomain", 7, "D"}, "save: D (NEVPNErrorDomain 7)"},
        {Operation::load, false, {"NEVPNErrorDomain", 4, "D"}, "reload: VPN configuration stale"},
        {Operation::load, false, {"X", 7, "D"}, "reload: D (X 7)"},
        {Operation::load, true, {"X", 7, "D"}, "start: D (X 7)"},
        {Operation::load, true, {"NEVPNErrorDomain", 3, "D"}, "start: VPN connection failed"},
    };
    for (const Case& c : cases) {
        // Each case gets its own rig, so neither the log nor a session set to refuse starts
        // carries over to the next one.
        VPNManagerTestRig local;
        VPNManager& manager = local.launch();
        local.settle();
        // The fixture's activateExtension() works on the fixture's own rig, so its steps are
        // repeated here. The empty callbacks only serve to raise the request that the next line
        // completes.
        local.systemExtension->ensureActive([] {}, [](const SystemExtension::Outcome&) {});
        local.activateExtension();
        manager.connect(sdkCredential(), server(), "dest", std::nullopt);
        // Every step before the one that fails succeeds.
        if (c.step != Operation::loadAll) local.networkExtension->answer(Operation::loadAll);
        if (c.step == Operation::load) local.networkExtension->answer(Operation::save);
        if (c.atStart) {
            // The refusal has to be in place before the reload is answered, because that answer
            // leads on to the start.
            local.session()->refuseStarts(c.error);
            local.networkExtension->answer(Operation::load);
        } else {
            local.networkExtension->fail(c.step, c.error);
        }
        // For the two start cases the error arises only here, when the queued start runs.
        local.settle();
        EXPECT_EQ(manager.lastError(), c.text);
        EXPECT_EQ(manager.state(), State::disconnected) << c.text;
        EXPECT_FALSE(manager.wantsConnected()) << c.text;
        EXPECT_FALSE(manager.awaitingStart()) << c.text;
        EXPECT_EQ(manager.destinationId(), std::nullopt) << c.text;
        EXPECT_EQ(local.log->linesStartingWith("[VPN] error: "), Strings{"[VPN] error: " + c.text});
        EXPECT_EQ(local.log->lines().back(), "[VPN] state=disconnected error=" + c.text);
    }
}

// The pause is measured from the stop, not from the reload. The reload is answered 0.4 s after the
// stop, so nothing has started at 0.4 + 1.09 = 1.49 s, and the start has been issued at 1.51 s.
// Counted from the reload, it would come only at 1.9 s.
TEST_F(VPNManagerStartTest, ANewStartWaitsUntilOneAndAHalfSecondsAfterTheLastStop) {
    stoppedAfterConnected();
    const Seconds stop = rig.queue->now();
    connect();
    rig.networkExtension->answer(Operation::loadAll);
    rig.networkExtension->answer(Operation::save);
    rig.queue->advance(Seconds{0.4});
    rig.networkExtension->answer(Operation::load);

    rig.queue->advance(Seconds{1.09});
    EXPECT_EQ(starts(), 1u) << "only the first connect's start so far";
    rig.queue->advance(Seconds{0.02});
    EXPECT_EQ(starts(), 2u);
    EXPECT_NEAR((rig.queue->now() - stop).count(), 1.51, 1e-9);
}

TEST_F(VPNManagerStartTest, AStopLongAgoCausesNoPause) {
    stoppedAfterConnected();
    // Ten seconds exceed the 1.5 s pause, so settling alone is enough to reach the second start,
    // with no further advance of the clock.
    rig.queue->advance(Seconds{10});
    connect();
    rig.settle();
    EXPECT_EQ(starts(), 2u);
}

TEST_F(VPNManagerStartTest, ADisconnectDuringTheSaveLetsItFinishWithoutAStartOrAnError) {
    connectUntilLoad();
    rig.networkExtension->answer(Operation::loadAll);
    vpn().disconnect();
    // The disconnect's own change is dropped here, so whatever appears later would come from the
    // abandoned save and reload.
    changes.clear();
    rig.settle();
    EXPECT_EQ(rig.networkExtension->requestCount(Operation::load), 1u) << "saved and reloaded all the same";
    EXPECT_EQ(starts(), 0u);
    EXPECT_EQ(vpn().lastError(), std::nullopt);
    EXPECT_EQ(vpn().state(), State::disconnected);
    EXPECT_TRUE(changes.empty());
}

TEST_F(VPNManagerStartTest, AConnectWhileAnotherWaitsForItsDeadlineStartsOnlyItsOwn) {
    stoppedAfterConnected();
    connect("first");
    // The first attempt is now past its reload and waits only for the deadline. The second connect
    // has to invalidate that waiting start, since both fall due at the same moment, 1.5 s after
    // the stop.
    rig.settle();
    vpn().connect(sdkCredential("second.example.net"), server(), "second", std::nullopt);
    rig.settle();
    rig.queue->advance(Seconds{1.5});
    ASSERT_EQ(starts(), 2u);
    // The list holds the start made before the stop and the second connect's start. Each carries
    // its own attempt identifier.
    const auto all = rig.session()->starts();
    EXPECT_NE(all[0].at("activationAttemptId"), all[1].at("activationAttemptId"));
    EXPECT_EQ(rig.configuration()->savedProtocol()->serverAddress, "second.example.net:443");
    // More time passes to catch a start of the overtaken attempt that is merely late.
    rig.queue->advance(Seconds{10});
    EXPECT_EQ(starts(), 2u);
}

TEST_F(VPNManagerStartTest, AFailureOfADroppedAttemptLeavesTheCurrentOneAlone) {
    connectUntilLoad();
    rig.networkExtension->answer(Operation::loadAll);
    // The first attempt's save waits; a second connect overtakes it.
    vpn().connect(sdkCredential("second.example.net"), server(), "second", std::nullopt);
    changes.clear();
    // The save that fails belongs to the first attempt, as the second is still at its load. The
    // error is logged all the same, but it must not reach lastError, the listener or the wish to
    // be connected.
    rig.networkExtension->fail(Operation::save, {"NEVPNErrorDomain", 1, "D"});
    EXPECT_EQ(rig.log->lines().back(), "[VPN] error: save: VPN configuration invalid");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(vpn().lastError(), std::nullopt);
    EXPECT_TRUE(vpn().wantsConnected());

    rig.settle();
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(vpn().destinationId(), "second");

    // Nor does one after the user's disconnect show an error.
    vpn().connect(sdkCredential(), server(), "third", std::nullopt);
    rig.networkExtension->answer(Operation::loadAll);
    rig.networkExtension->answer(Operation::save);
    vpn().disconnect();
    // The reload of an attempt the user has ended fails, and lastError must stay empty.
    rig.networkExtension->fail(Operation::load, {"NEVPNErrorDomain", 2, "D"});
    EXPECT_EQ(vpn().lastError(), std::nullopt);
}

}  // namespace
}  // namespace norv
