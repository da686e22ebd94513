#include "provider/PacketTunnelProvider.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/Json.h"
#include "support/CapturingLog.h"
#include "support/FakeDarwinNotify.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualClock.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"
#include "tunnel/TunnelShared.h"
#include "tunnel_config/XConfigurationModel.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// The security argument is the one thing the cases vary: none gives a configuration the engine is
// started with, reality gives one that is refused before that.
TunnelProviderProtocol legacyProtocol(XSecurity security = XSecurity::none) {
    VMess vmess;
    vmess.address = "127.0.0.1";
    vmess.port = 9;
    vmess.users = {VMess::User{"b831381d-6324-4d53-ad4f-8cda48b30811", 0, XEncryption::auto_}};
    XConfigurationModel model(vmess, XNetwork::tcp);
    model.security = security;
    // The provider configuration carries the model as the bytes of its JSON text, not as a
    // structured value.
    const std::string text = model.encode().dump();
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = "com.brenhold.norv.tunnel";
    protocol.providerConfiguration = {{"xrayConfig", Bytes(text.begin(), text.end())},
                                      {"nodeAddress", std::string("127.0.0.1")},
                                      {"serverName", std::string("Loopback")}};
    return protocol;
}

// A provider on virtual time whose engine is a program of the test's choosing.
class PacketTunnelProviderTest : public ::testing::Test {
protected:
    // Each case calls this first, since engine and provider are null until then.
    void make(const fs::path& engineProgram) {
        engine = std::make_shared<EngineProcess>(engineProgram, folder / "engine");
        // Observing before the provider exists means its first signal is caught too. A signal sent
        // ahead of the record would leave "none" in the list.
        darwin->observe(TunnelShared::statusChangedNotification, [this] {
            // The record is written before its signal.
            recordsAtSignal.push_back(group->string(TunnelShared::statusKey).value_or("none"));
        });
        // The inbounds are ports 9 and 10, so a start that reaches the wait for the inbound gets
        // no answer there.
        PacketTunnelProvider::Ports ports{queue, log, clock, group, darwin, engine, nullptr,
                                          [] { return LocalInbounds{freePort, static_cast<std::uint16_t>(freePort + 1)}; },
                                          [this](int status) { statuses.push_back(status); },
                                          [this](std::uint64_t id, std::optional<Bytes> reply) { replies.emplace_back(id, reply); },
                                          [this] { finished = true; }};
        provider = PacketTunnelProvider::create(PacketTunnelProvider::Engine::legacy, ports);
    }

    // Runs the queue, letting the engine's end arrive from its watcher thread, until the provider
    // reported the stop or two seconds passed.
    void runUntilStopped() {
        // Real time, not the manual clock: the engine's process and its watcher thread do not
        // follow virtual time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The emptiness test comes first because back() on an empty vector is undefined. On
        // timeout the loop just ends and the caller's expectations report the failure.
        while ((statuses.empty() || statuses.back() != 1) && std::chrono::steady_clock::now() < deadline) {
            queue->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // An engine that takes its configuration and never listens.
    fs::path silentEngine() {
        // With exec the shell becomes the sleep, so the process the engine started is the one that
        // has to be ended and no child of the shell stays behind.
        const fs::path program = folder.write("silent-engine", "#!/bin/sh\nexec sleep 30\n");
        // A freshly written file has no execute permission, and without it the engine could not be
        // started.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    std::optional<TunnelStatus> record() const { return TunnelStatus::fromJson(group->string(TunnelShared::statusKey)); }

    static constexpr std::uint16_t freePort = 9;  // discard: nothing listens there on loopback
    TemporaryFolder folder;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryUserDefaults> group = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<FakeDarwinNotify> darwin = std::make_shared<FakeDarwinNotify>();
    // Shared with the provider, so a case can ask whether the process still runs after the
    // provider acted.
    std::shared_ptr<EngineProcess> engine;
    std::shared_ptr<PacketTunnelProvider> provider;
    std::vector<int> statuses;
    std::vector<std::pair<std::uint64_t, std::optional<Bytes>>> replies;
    std::vector<std::string> recordsAtSignal;
    bool finished = false;
};

TEST_F(PacketTunnelProviderTest, ASettingTheEngineCannotCarryEndsTheStartWithItsNameInTheRecord) {
    make("/nonexistent/engine");
    // Asked before any start, so there is no record yet and the reply must be empty.
    provider->handleMessage(1, TunnelShared::statusRequestMessage());
    provider->start(legacyProtocol(XSecurity::reality), {{"activationAttemptId", "A"}});
    // Both statuses arrive inside start(): this case never runs the queue.
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
    EXPECT_FALSE(finished) << "the provider waits for the next start";
    const auto status = record();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->state, TunnelStatus::State::stuck);
    EXPECT_TRUE(status->degraded);
    EXPECT_EQ(status->lastReason, "the proxy engine does not carry REALITY security");
    EXPECT_EQ(status->nodeAddress, "127.0.0.1");
    EXPECT_EQ(status->serverName, "Loopback");
    // Exact equality holds because nothing moves the manual clock between the write and this
    // check.
    EXPECT_EQ(status->updatedAt, clock->now().timeIntervalSince1970());
    // Two statuses but one signal: the signal belongs to the record, not to the status changes.
    ASSERT_EQ(recordsAtSignal.size(), 1u);
    EXPECT_NE(recordsAtSignal[0], "none");

    // Before the record there was nothing to report; afterwards the record itself, once each.
    provider->handleMessage(2, TunnelShared::statusRequestMessage());
    // A message that is not the status request is still answered, with an empty reply, so its
    // sender is not left waiting.
    provider->handleMessage(3, Bytes{'x'});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], (std::pair<std::uint64_t, std::optional<Bytes>>{1, std::nullopt}));
    EXPECT_EQ(replies[1].first, 2u);
    ASSERT_TRUE(replies[1].second.has_value());
    EXPECT_EQ(TunnelStatus::fromJson(std::string(replies[1].second->begin(), replies[1].second->end())), status);
    EXPECT_EQ(replies[2], (std::pair<std::uint64_t, std::optional<Bytes>>{3, std::nullopt}));

    // The next start is a tunnel of its own: its record replaces the last one's.
    provider->start(legacyProtocol(XSecurity::none), {});
    // The vector keeps the first start's 2, 1 and the second start adds its own pair.
    EXPECT_EQ(statuses, (std::vector<int>{2, 1, 2, 1}));
    // rfind with position 0 is a starts-with test; whatever reason follows the prefix is left
    // open.
    EXPECT_EQ(record()->lastReason.value_or("").rfind("the proxy engine /nonexistent/engine did not start", 0), 0u)
        << record()->lastReason.value_or("");
    provider->applicationGone();
    EXPECT_TRUE(finished);
}

TEST_F(PacketTunnelProviderTest, AnEngineThatEndsDuringTheStartShowsAsStopped) {
    // /bin/false exits at once with status 1, which is the number expected in the reason below.
    make("/bin/false");
    provider->start(legacyProtocol(), {});
    runUntilStopped();
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(record()->lastReason.value_or("").rfind("the proxy engine stopped (status 1)", 0), 0u) << *record()->lastReason;
}

TEST_F(PacketTunnelProviderTest, AnInboundThatNeverAnswersFailsTheStartAndEndsTheEngine) {
    make(silentEngine());
    provider->start(legacyProtocol(), {});
    // Five virtual seconds are still within the limit, so the provider keeps waiting and the
    // engine stays up.
    queue->advance(Seconds(5));
    EXPECT_EQ(statuses, std::vector<int>{2});
    EXPECT_TRUE(engine->running());
    // Together with the five seconds above this passes the limit. The failed start must also end
    // the engine, which would otherwise sleep on.
    queue->advance(PacketTunnelProvider::readyLimit);
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
    EXPECT_EQ(record()->lastReason, "the proxy engine's inbound did not answer within 10 s");
}

TEST_F(PacketTunnelProviderTest, AStopWhileStartingReportsDisconnectingThenDisconnected) {
    make(silentEngine());
    provider->start(legacyProtocol(), {});
    provider->stop();
    // 5 is reported before 1, and both within stop() itself, as the queue is not run here.
    EXPECT_EQ(statuses, (std::vector<int>{2, 5, 1}));
    EXPECT_FALSE(engine->running());
    provider->stop();
    EXPECT_EQ(statuses, (std::vector<int>{2, 5, 1})) << "a stop while stopped is no news";
    // A stop asked for leaves no error behind.
    EXPECT_FALSE(record().has_value());
}

TEST_F(PacketTunnelProviderTest, TheApplicationGoingAwayEndsTheTunnelAndTheProvider) {
    make(silentEngine());
    provider->start(legacyProtocol(), {});
    provider->applicationGone();
    EXPECT_EQ(statuses, std::vector<int>{2}) << "nobody is there to tell";
    EXPECT_FALSE(engine->running());
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

TEST(EngineProcessTest, RefusesAFolderOthersMayWriteTo) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "shared");
    // Set explicitly because the umask usually removes write permission for others when a folder
    // is created. The open folder is the parent of the one the engine is given.
    std::filesystem::permissions(folder / "shared", std::filesystem::perms::all);
    EngineProcess engine("/bin/true", folder / "shared" / "engine");
    const auto started = engine.start("{}", {});
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("is not private to this user"), std::string::npos);
    // The refusal has to come before the configuration is written, not after.
    EXPECT_FALSE(std::filesystem::exists(folder / "shared" / "engine" / "engine.json"));
}

}  // namespace
}  // namespace norv
