/*
 * Drives a PacketTunnelProvider from start to stop and checks what comes out of it: reported
 * statuses, replies to messages, the record in the shared defaults and the log. Queue, clock, log,
 * defaults, notifications and node probe are test doubles held by the fixture, while the engine is
 * a real child process, either v2ray or a small script. Waits of the provider pass by advancing
 * the queue, but the child's events come in real time, so runUntil moves both. In the expected
 * lists 2 follows a start, 3 the first answered probe, 5 a requested stop, and 1 the end.
 */
#include "provider/PacketTunnelProvider.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "adapters/linux/system/FileDescriptor.h"

#include "foundation/Json.h"
#include "provider/InboundPorts.h"
#include "support/V2RayVMessServer.h"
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

// Encodes the model to JSON text and hands it over as bytes under "xrayConfig", beside the node
// address and server name that the tests later find in the record. Passing XSecurity::reality
// gives a configuration that the provider must refuse.
TunnelProviderProtocol legacyProtocol(XSecurity security = XSecurity::none) {
    VMess vmess;
    vmess.address = "127.0.0.1";
    vmess.port = 9;
    vmess.users = {VMess::User{"b831381d-6324-4d53-ad4f-8cda48b30811", 0, XEncryption::auto_}};
    XConfigurationModel model(vmess, XNetwork::tcp);
    model.security = security;
    const std::string text = model.encode().dump();
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = "com.brenhold.norv.tunnel";
    protocol.providerConfiguration = {{"xrayConfig", Bytes(text.begin(), text.end())},
                                      {"nodeAddress", std::string("127.0.0.1")},
                                      {"serverName", std::string("Loopback")}};
    return protocol;
}

// A node probe that the test answers.
class FakeNodeProbe final : public NodeProbe {
public:
    // Keeps the callback instead of calling it, so a probe stays open until the test calls answer,
    // and the test can look at the provider while it waits.
    void probe(std::uint16_t httpInbound, Seconds timeout, Done done) override {
        inbounds.push_back(httpInbound);
        EXPECT_EQ(timeout, PacketTunnelProvider::probeTimeout);
        pending.push_back(std::move(done));
    }
    // Answers the oldest probe; false when none waits.
    bool answer(Expected<void, std::string> result) {
        if (pending.empty()) return false;
        // The callback is taken out of the list before it is called, as it may lead to another
        // probe; that would add to the list while its first element is in use.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(result));
        return true;
    }
    // Every port asked for, in order. Answers shorten only the pending list, so the size of this
    // one counts all probes so far.
    std::vector<std::uint16_t> inbounds;
    std::vector<Done> pending;
};

// A provider on virtual time whose engine is a program of the test's choosing.
class PacketTunnelProviderTest : public ::testing::Test {
protected:
    // Builds a new engine and provider on the same test doubles. Statuses, log lines and probes of
    // an earlier provider stay, so a test that comes here twice clears what it is going to
    // compare.
    void make(const fs::path& engineProgram, LocalInbounds configured = {discardPort, discardPort + 1}) {
        engine = std::make_shared<EngineProcess>(engineProgram, folder / "engine");
        darwin->observe(TunnelShared::statusChangedNotification, [this] {
            // The record is written before its signal.
            recordsAtSignal.push_back(group->string(TunnelShared::statusKey).value_or("none"));
        });
        // The configured ports are captured by value, as the provider keeps that function after
        // this call has returned.
        PacketTunnelProvider::Ports ports{queue, log, clock, group, darwin, engine, probe, nullptr,
                                          [configured] { return configured; },
                                          [this](int status) { statuses.push_back(status); },
                                          [this](std::uint64_t id, std::optional<Bytes> reply) { replies.emplace_back(id, reply); },
                                          [this] { finished = true; }};
        provider = PacketTunnelProvider::create(PacketTunnelProvider::Engine::legacy, ports);
    }

    // Runs the queue in small steps of virtual time, letting the engine's events arrive in real
    // time, until the condition holds or five seconds passed.
    bool runUntil(const std::function<bool()>& condition) {
        // The deadline is in real time. Each round sleeps at least 2 ms, so five seconds hold at
        // most 2500 rounds of 5 ms each, which is 12.5 s on the queue.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            queue->advance(Seconds(0.005));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asked once more, so that a condition met in the very last round is not reported as a
        // time-out.
        return condition();
    }
    // Looks at the last status only: a 1 left from an earlier run would end the wait at once, so
    // the list is cleared before a second start. A time-out shows in the caller's own check of the
    // statuses.
    void runUntilStopped() {
        runUntil([this] { return !statuses.empty() && statuses.back() == 1; });
    }
    // The engine itself, on two free ports, with a real provider start up to the probe.
    void startRealEngine(LocalInbounds configured) {
        make("/usr/bin/v2ray", configured);
        provider->start(legacyProtocol(), {});
        // A start that fails adds a second status after the 2, which ends the wait early; the
        // check of the pending probe then reports it.
        ASSERT_TRUE(runUntil([this] { return !probe->pending.empty() || statuses.size() > 1; })) << logText();
        ASSERT_EQ(probe->pending.size(), 1u) << logText();
    }
    std::string logText() const {
        std::string text;
        for (const auto& line : log->lines()) text += line + "\n";
        return text;
    }
    bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }

    // An engine that takes its configuration and never listens.
    fs::path silentEngine() {
        // With exec, sleep takes the shell's place and process id, so ending the engine leaves no
        // sleep running behind it.
        const fs::path program = folder.write("silent-engine", "#!/bin/sh\nexec sleep 30\n");
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // Parsed anew from the shared defaults at each call, so it shows the provider's latest write,
    // and is empty when there is no record.
    std::optional<TunnelStatus> record() const { return TunnelStatus::fromJson(group->string(TunnelShared::statusKey)); }

    static constexpr std::uint16_t discardPort = 9;  // nothing listens there on loopback
    TemporaryFolder folder;
    std::shared_ptr<FakeNodeProbe> probe = std::make_shared<FakeNodeProbe>();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryUserDefaults> group = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<FakeDarwinNotify> darwin = std::make_shared<FakeDarwinNotify>();
    std::shared_ptr<EngineProcess> engine;
    std::shared_ptr<PacketTunnelProvider> provider;
    // Kept in order of arrival and mostly compared whole, so a repeated or superfluous report
    // fails a test just as a missing one does.
    std::vector<int> statuses;
    std::vector<std::pair<std::uint64_t, std::optional<Bytes>>> replies;
    // What a reader would have found at the moment of each signal; "none" means that the signal
    // came without a record.
    std::vector<std::string> recordsAtSignal;
    bool finished = false;
};

TEST_F(PacketTunnelProviderTest, ASettingTheEngineCannotCarryEndsTheStartWithItsNameInTheRecordBeforeTheStop) {
    // The program does not exist, yet the first start must fail over its security setting: the
    // configuration is refused before anything is launched. Only the second start, with a setting
    // the engine carries, gets as far as the missing program.
    make("/nonexistent/engine");
    provider->handleMessage(1, TunnelShared::statusRequestMessage());
    provider->start(legacyProtocol(XSecurity::reality), {{"activationAttemptId", "A"}});
    // The record says why while the application still reads records; the stop waits for it.
    EXPECT_EQ(statuses, std::vector<int>{2});
    EXPECT_FALSE(finished) << "the provider waits for the next start";
    const auto status = record();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->state, TunnelStatus::State::stuck);
    EXPECT_TRUE(status->degraded);
    EXPECT_EQ(status->lastReason, "the proxy engine does not carry REALITY security");
    EXPECT_EQ(status->nodeAddress, "127.0.0.1");
    EXPECT_EQ(status->serverName, "Loopback");
    // The manual clock is not moved here, so the times can be compared for equality.
    EXPECT_EQ(status->updatedAt, clock->now().timeIntervalSince1970());
    ASSERT_EQ(recordsAtSignal.size(), 1u);
    EXPECT_NE(recordsAtSignal[0], "none");
    EXPECT_EQ(log->linesStartingWith("[tunnel] start failed: "),
              std::vector<std::string>{"[tunnel] start failed: the proxy engine does not carry REALITY security"});

    // Before the record there was nothing to report; afterwards the record itself, once each, and
    // the stop right after the record was read.
    provider->handleMessage(2, TunnelShared::statusRequestMessage());
    // No virtual time passes between the request and this check: reading the record is what
    // releases the stop.
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
    // Not a status request, so it gets an empty reply even though a record exists by now.
    provider->handleMessage(3, Bytes{'x'});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], (std::pair<std::uint64_t, std::optional<Bytes>>{1, std::nullopt}));
    EXPECT_EQ(replies[1].first, 2u);
    ASSERT_TRUE(replies[1].second.has_value());
    // The reply is compared after parsing, so it must carry the same status as the record and not
    // a particular spelling of the JSON.
    EXPECT_EQ(TunnelStatus::fromJson(std::string(replies[1].second->begin(), replies[1].second->end())), status);
    EXPECT_EQ(replies[2], (std::pair<std::uint64_t, std::optional<Bytes>>{3, std::nullopt}));

    // The next start is a tunnel of its own: its record replaces the last one's. Nobody reads
    // it, so the stop follows after the reading time.
    provider->start(legacyProtocol(XSecurity::none), {});
    EXPECT_EQ(statuses, (std::vector<int>{2, 1, 2}));
    queue->advance(PacketTunnelProvider::reasonReadLimit);
    EXPECT_EQ(statuses, (std::vector<int>{2, 1, 2, 1}));
    // rfind from position 0 can match only at the very beginning, so a result of 0 means that the
    // reason starts with this text.
    EXPECT_EQ(record()->lastReason.value_or("").rfind("the proxy engine /nonexistent/engine did not start", 0), 0u)
        << record()->lastReason.value_or("");
    // No tunnel is running any more, and still the loss of the application finishes the provider.
    provider->applicationGone();
    EXPECT_TRUE(finished);
}

TEST_F(PacketTunnelProviderTest, AnEngineThatEndsDuringTheStartShowsAsStoppedWithItsLastLine) {
    // Its last line may carry what a peer sent: it reaches the record and the log as one line of
    // printable text.
    const fs::path program = folder.write("failing-engine", "#!/bin/sh\nprintf 'Failed to start: \\033[2Jbad\\r\\n'\nexit 1\n");
    fs::permissions(program, fs::perms::owner_all);
    make(program);
    provider->start(legacyProtocol(), {});
    // The script's exit is a real event, which advancing the queue alone might miss. The same loop
    // also passes the reading time, as nobody asks for the record here.
    runUntilStopped();
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
    ASSERT_TRUE(record().has_value());
    // Traced through: the escape byte becomes "?", the printable "[2Jbad" stays, and the carriage
    // return and newline at the end are dropped.
    EXPECT_EQ(record()->lastReason, "the proxy engine stopped (status 1): Failed to start: ?[2Jbad");
    EXPECT_EQ(log->linesStartingWith("[tunnel] start failed: "),
              std::vector<std::string>{"[tunnel] start failed: " + record()->lastReason.value_or("")});
}

TEST_F(PacketTunnelProviderTest, AnInboundThatNeverAnswersFailsTheStartAndEndsTheEngine) {
    make(silentEngine());
    provider->start(legacyProtocol(), {});
    // Half of the ten seconds that the reason below names: the engine must still be given its
    // chance.
    queue->advance(Seconds(5));
    EXPECT_EQ(statuses, std::vector<int>{2});
    EXPECT_TRUE(engine->running());
    // Together with the five seconds already passed this goes beyond the limit. The engine must be
    // gone as soon as the advance returns, without any wait in real time.
    queue->advance(PacketTunnelProvider::readyLimit);
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(record()->lastReason, "the proxy engine's inbound did not answer within 10 s");
    queue->advance(PacketTunnelProvider::reasonReadLimit);
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
}

TEST_F(PacketTunnelProviderTest, ConnectedOnlyOnceTheProbeAnswersAndALostNodeTurnsStuckAndBack) {
    const std::uint16_t port = freeLoopbackPortPair();
    startRealEngine({port, static_cast<std::uint16_t>(port + 1)});
    // An ASSERT in startRealEngine leaves only that helper, so the test itself has to stop here.
    if (HasFatalFailure()) return;
    // The engine's own listeners are up, yet nothing is connected before the node answers.
    EXPECT_EQ(statuses, std::vector<int>{2});
    // The probe is sent through the second port of the pair, the HTTP one; the first is the SOCKS5
    // port.
    EXPECT_EQ(probe->inbounds, std::vector<std::uint16_t>{static_cast<std::uint16_t>(port + 1)});
    EXPECT_EQ(InboundPorts::ownership(engine->processIdentifier(), {port}), InboundPorts::Ownership::engine);
    ASSERT_TRUE(probe->answer({}));
    // Carries out what the answer has queued without letting a probe period pass.
    queue->runUntilIdle();
    EXPECT_EQ(statuses, (std::vector<int>{2, 3}));
    EXPECT_EQ(record()->state, TunnelStatus::State::healthy);

    // A stall shorter than the threshold changes nothing; the threshold turns the record stuck;
    // the next answer turns it healthy again. The tunnel stays up throughout.
    const auto probeFails = [&](const char* why) {
        // One period brings the next round and its probe, which the following line answers. The
        // ASSERT leaves only this lambda, not the test.
        queue->advance(PacketTunnelProvider::probePeriod);
        ASSERT_TRUE(probe->answer(unexpected(std::string(why))));
        queue->runUntilIdle();
    };
    const std::size_t signalsWhenConnected = recordsAtSignal.size();
    // Stops one short of the threshold: were it 3, this would fail probes 1 and 2, and the call
    // after the checks would be the third.
    for (int failure = 1; failure < PacketTunnelProvider::failuresBeforeStuck; ++failure) probeFails("no answer within 5 s");
    // Failures below the threshold are not even signalled, so the application has nothing to read
    // again.
    EXPECT_EQ(recordsAtSignal.size(), signalsWhenConnected);
    EXPECT_EQ(record()->state, TunnelStatus::State::healthy);
    probeFails("no answer within 5 s");
    ASSERT_EQ(record()->state, TunnelStatus::State::stuck);
    EXPECT_EQ(record()->lastReason.value_or("").rfind("the node has not answered " +
                                                          std::to_string(PacketTunnelProvider::failuresBeforeStuck) +
                                                          " probes in a row: no answer within 5 s", 0),
              0u)
        << record()->lastReason.value_or("");
    EXPECT_EQ(record()->nodeAddress, "127.0.0.1");
    queue->advance(PacketTunnelProvider::probePeriod);
    ASSERT_TRUE(probe->answer({}));
    queue->runUntilIdle();
    EXPECT_EQ(record()->state, TunnelStatus::State::healthy);
    // Stuck and healthy again are told through the record alone; the reported status stays at 3.
    EXPECT_EQ(statuses, (std::vector<int>{2, 3}));
    // One probe at the start, one for each failure up to the threshold, and the one that turned
    // the record healthy.
    EXPECT_EQ(probe->inbounds.size(), 2u + PacketTunnelProvider::failuresBeforeStuck);

    // A listener that joins the engine on its port later fails the round without a probe.
    {
        FileDescriptor joiner(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // SO_REUSEPORT lets this socket bind beside the engine's listener; Linux allows it only
        // when both sockets set the option and belong to the same user.
        const int on = 1;
        ::setsockopt(joiner.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(joiner.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(joiner.get(), 4), 0);
        // A connection to a shared port may land at either listener, so the rounds must fail on
        // ownership alone. The count stays the same and there is no probe to answer in the loop.
        const std::size_t probes = probe->inbounds.size();
        for (int round = 0; round < PacketTunnelProvider::failuresBeforeStuck; ++round) queue->advance(PacketTunnelProvider::probePeriod);
        EXPECT_EQ(probe->inbounds.size(), probes);
        EXPECT_EQ(record()->state, TunnelStatus::State::stuck);
        EXPECT_NE(record()->lastReason.value_or("").find("another program listens on the tunnel's inbound port " + std::to_string(port)),
                  std::string::npos)
            << record()->lastReason.value_or("");
    }

    provider->stop();
    // A requested stop goes through 5 to 1 at once, with no reading time, although the record was
    // stuck.
    EXPECT_EQ(statuses, (std::vector<int>{2, 3, 5, 1}));
    EXPECT_FALSE(engine->running());
    queue->advance(PacketTunnelProvider::probePeriod);
    EXPECT_TRUE(probe->pending.empty()) << "no probe after the stop";
}

// The engine's first request through a node that has just been reached may fail once (as under
// load): the start asks again within the probe's time-out, and only then gives up.
TEST_F(PacketTunnelProviderTest, AProbeThatFailsOnceAtTheStartIsAskedAgainAndConnects) {
    const std::uint16_t port = freeLoopbackPortPair();
    startRealEngine({port, static_cast<std::uint16_t>(port + 1)});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(probe->answer(unexpected(std::string("the engine answered 503: the node did not carry the request"))));
    queue->runUntilIdle();
    // The first failure is not reported: no second status, and the start is still under way.
    EXPECT_EQ(statuses, std::vector<int>{2});
    // The next probe is asked only after this pause, so the pending list stays empty until the
    // queue has moved.
    queue->advance(PacketTunnelProvider::startProbePause);
    ASSERT_EQ(probe->pending.size(), 1u) << logText();
    ASSERT_TRUE(probe->answer({}));
    queue->runUntilIdle();
    EXPECT_EQ(statuses, (std::vector<int>{2, 3}));
    EXPECT_TRUE(log->linesStartingWith("[tunnel] start failed: ").empty());
    provider->stop();
}

TEST_F(PacketTunnelProviderTest, ANodeThatDoesNotAnswerAtTheStartFailsItWithTheReason) {
    const std::uint16_t port = freeLoopbackPortPair();
    startRealEngine({port, static_cast<std::uint16_t>(port + 1)});
    if (HasFatalFailure()) return;
    // Every round fails at once: the start is asked again until the probe's time-out has passed.
    const double started = queue->now().count();
    int rounds = 0;
    // The loop ends by itself: once the start has given up, the pause brings no new probe and
    // answer returns false.
    while (probe->answer(unexpected(std::string("the engine answered 503: the node did not carry the request")))) {
        ++rounds;
        queue->runUntilIdle();
        queue->advance(PacketTunnelProvider::startProbePause);
    }
    EXPECT_GT(rounds, 1);
    // Rounds lie a pause apart, so giving up may come as much as one pause before the full
    // time-out, but no earlier.
    EXPECT_GE(queue->now().count() - started, PacketTunnelProvider::probeTimeout.count() - PacketTunnelProvider::startProbePause.count());
    // The loop's last pause already counts towards the reading time, which must be longer than
    // that for the stop to be still outstanding here.
    EXPECT_EQ(statuses, std::vector<int>{2});
    EXPECT_FALSE(engine->running());
    ASSERT_TRUE(record().has_value());
    EXPECT_EQ(record()->state, TunnelStatus::State::stuck);
    const std::string reason = record()->lastReason.value_or("");
    EXPECT_EQ(reason.rfind("the node did not answer through the tunnel: the engine answered 503", 0), 0u) << reason;
    const auto failed = log->linesStartingWith("[tunnel] start failed: ");
    // However many rounds failed, the log has one line for the whole start.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "[tunnel] start failed: " + reason);
    queue->advance(PacketTunnelProvider::reasonReadLimit);
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
}

// A listener of another program on a configured port, where 127.0.0.1 reaches it.
TEST_F(PacketTunnelProviderTest, ASquatterOnAConfiguredPortMakesTheTunnelListenOnFreshPortsOfItsOwn) {
    struct Squatter {
        const char* name;
        int portOffset;
        in_addr_t address;
    };
    // One squatter for each port of the pair. The wildcard address matters as well, since a
    // listener there also receives connections to 127.0.0.1.
    for (const Squatter squatter : {Squatter{"SOCKS5 port, loopback", 0, htonl(INADDR_LOOPBACK)},
                                    Squatter{"HTTP port, every address", 1, htonl(INADDR_ANY)}}) {
        SCOPED_TRACE(squatter.name);
        const std::uint16_t port = freeLoopbackPortPair();
        // Non-blocking, so that the accept at the end returns -1 at once when no connection is
        // waiting.
        FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port + squatter.portOffset));
        address.sin_addr.s_addr = squatter.address;
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener.get(), 8), 0);

        // The first round leaves several statuses behind; startRealEngine would take them for a
        // failed start and not wait.
        statuses.clear();
        log->clear();
        startRealEngine({port, static_cast<std::uint16_t>(port + 1)});
        if (HasFatalFailure()) return;
        EXPECT_TRUE(logHas("[tunnel] the inbound ports " + std::to_string(port) + " and " + std::to_string(port + 1) +
                           " are taken; this tunnel listens on SOCKS5 127.0.0.1:"))
            << logText();
        // Ports probed in the earlier round are still in the list, so the last one belongs to this
        // tunnel.
        const std::uint16_t http = probe->inbounds.back();
        // One taken port gives up the whole pair: the new HTTP port differs from both, even when
        // only the SOCKS5 port was occupied.
        EXPECT_NE(http, port);
        EXPECT_NE(http, port + 1);
        EXPECT_EQ(InboundPorts::ownership(engine->processIdentifier(), {http}), InboundPorts::Ownership::engine);
        EXPECT_EQ(::accept(listener.get(), nullptr, nullptr), -1) << "the squatter was reached";
        provider->stop();
        // The stopped provider's probe was never answered. Left in place, it would end the next
        // round's wait before that engine is up.
        probe->pending.clear();
        EXPECT_FALSE(engine->running());
    }
}

// A port taken between the provider's look and the engine's bind (another user's tunnel): the
// engine cannot listen, and the provider starts it again on fresh ports, a few times at most.
TEST_F(PacketTunnelProviderTest, AnEngineThatFindsItsPortTakenIsStartedAgainOnFreshPorts) {
    // The script creates this file on its first run and exits with 23; on the next run it finds
    // the file and becomes the real engine, with the arguments it was given.
    const fs::path marker = folder / "refused-once";
    const fs::path program = folder.write("busy-engine", "#!/bin/sh\n"
                                                         "if [ \"$BUSY_ALWAYS\" = 1 ] || [ ! -e '" + marker.string() + "' ]; then\n"
                                                         "  : > '" + marker.string() + "'\n"
                                                         "  echo 'failed to listen TCP on 127.0.0.1 > bind: address already in use'\n"
                                                         "  exit 23\n"
                                                         "fi\n"
                                                         "exec /usr/bin/v2ray \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
    // Both ports are really free, so the provider finds nothing wrong beforehand and learns of the
    // trouble only from the engine's output and exit.
    const std::uint16_t port = freeLoopbackPortPair();
    make(program, {port, static_cast<std::uint16_t>(port + 1)});
    provider->start(legacyProtocol(), {});
    ASSERT_TRUE(runUntil([this] { return !probe->pending.empty() || statuses.size() > 1; })) << logText();
    EXPECT_TRUE(logHas("[tunnel] the inbound ports " + std::to_string(port) + " and " + std::to_string(port + 1) +
                       " are taken; this tunnel listens on SOCKS5 127.0.0.1:"))
        << logText();
    // The refused launch ended before any probe, so only the second one asked.
    ASSERT_EQ(probe->inbounds.size(), 1u);
    EXPECT_NE(probe->inbounds[0], port + 1);
    EXPECT_EQ(InboundPorts::ownership(engine->processIdentifier(), {probe->inbounds[0]}), InboundPorts::Ownership::engine);
    provider->stop();
    probe->pending.clear();

    ::setenv("BUSY_ALWAYS", "1", 1);
    // The marker exists by now, so it is BUSY_ALWAYS that keeps the program refusing. It is set
    // before the start, as a child gets its environment when it is launched.
    statuses.clear();
    provider->start(legacyProtocol(), {});
    runUntilStopped();
    ::unsetenv("BUSY_ALWAYS");
    // The repeated launches do not show in the statuses: one start, one end.
    EXPECT_EQ(statuses, (std::vector<int>{2, 1}));
    EXPECT_EQ(record()->lastReason, "the tunnel's local inbound ports were taken on each of " +
                                        std::to_string(PacketTunnelProvider::launchLimit) + " tries");
    EXPECT_TRUE(probe->pending.empty());
}

TEST_F(PacketTunnelProviderTest, AStopWhileStartingReportsDisconnectingThenDisconnected) {
    make(silentEngine());
    provider->start(legacyProtocol(), {});
    // The queue has not moved since the start, so the stop meets a start that is still waiting for
    // its inbound.
    provider->stop();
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
    // Unlike stop, which reports 5 and then 1, this path ends the engine without any further
    // status.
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
    // Set explicitly, as the mode of a newly created folder is cut down by the process's umask.
    std::filesystem::permissions(folder / "shared", std::filesystem::perms::all);
    // The engine's own folder lies one level below the open one: whoever may write to the parent
    // could put another folder in its place, so the parent counts too.
    EngineProcess engine("/bin/true", folder / "shared" / "engine");
    const auto started = engine.start("{}", {});
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("is not private to this user"), std::string::npos);
    // The refusal must come before the configuration is written, so that nothing of it lands in a
    // folder open to others.
    EXPECT_FALSE(std::filesystem::exists(folder / "shared" / "engine" / "engine.json"));
}

}  // namespace
}  // namespace norv
