// A tunnel connection and the provider processes it starts, on its own: the provider is a stand-in,
// this test program started again through a small script that stands for the installed copy's
// executable, so a test can install a new copy by writing the script anew.
#include "adapters/linux/networkextension/LinuxTunnelConnection.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/SystemExtensions.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

constexpr const char* folderVariable = "NORV_STAND_IN_PROVIDER_FOLDER";
constexpr const char* providerIdentifier = "com.brenhold.norv.tunnel";

// Everything the stand-in does before it reads the application's frames: the one place where it
// speaks the opening of the provider wire. The challenge that the application's messages must
// carry.
std::string openProviderWire(int socket) {
    const std::string challenge = "challenge of " + std::to_string(::getpid());
    UnixSocketXpcWire::sendFrame(socket, TunnelProviderWire::encode(TunnelProviderWire::Challenge{challenge}));
    return challenge;
}

}  // namespace

// Only the connection of the tests below starts this, through the installed script. It notes its
// process number, answers a start with connecting and connected, a stop with disconnected, and a
// message with its own bytes, except for the messages "crash" (killed without a reply), "leave"
// (ends without a reply) and "reply and leave".
TEST(StandInProvider, DISABLED_Run) {
    const fs::path folder = std::getenv(folderVariable);
    std::ofstream(folder / "started", std::ios::app) << ::getpid() << "\n" << std::flush;
    const char* setting = std::getenv(std::string(TunnelProviderWire::socketVariable).c_str());
    ASSERT_NE(setting, nullptr);
    const int socket = std::atoi(setting);
    const std::string challenge = openProviderWire(socket);
    const auto send = [socket](const TunnelProviderWire::ToApplication& message) {
        UnixSocketXpcWire::sendFrame(socket, TunnelProviderWire::encode(message));
    };
    UnixSocketXpcWire::FrameReader reader(socket);
    while (const auto payload = reader.next()) {
        const auto carried = TunnelProviderWire::decodeToProvider(*payload);
        ASSERT_TRUE(carried.has_value()) << *payload;
        ASSERT_EQ(carried->challenge, challenge);
        const auto* message = &carried->message;
        if (std::holds_alternative<TunnelProviderWire::Start>(*message)) {
            // Connecting again, as the real provider does, is no change of status.
            send(TunnelProviderWire::Status{static_cast<int>(VPNStatus::connecting)});
            send(TunnelProviderWire::Status{static_cast<int>(VPNStatus::connected)});
        } else if (std::holds_alternative<TunnelProviderWire::Stop>(*message)) {
            send(TunnelProviderWire::Status{static_cast<int>(VPNStatus::disconnected)});
        } else {
            const auto& request = std::get<TunnelProviderWire::Message>(*message);
            const std::string text(request.data.begin(), request.data.end());
            if (text == "crash") ::raise(SIGKILL);
            if (text == "leave") std::_Exit(0);
            send(TunnelProviderWire::Reply{request.id, request.data});
            if (text == "reply and leave") std::_Exit(0);
        }
    }
}

namespace {

class LinuxTunnelConnectionTest : public ::testing::Test {
protected:
    LinuxTunnelConnectionTest() {
        fs::permissions(folder.path(), fs::perms::owner_all);
        install();
        TunnelProviderProtocol protocol;
        protocol.providerBundleIdentifier = providerIdentifier;
        protocol.serverAddress = "192.0.2.10:443";
        EXPECT_TRUE(preferences->save({"A-1", "dOZU tunnel", true, false, protocol}).has_value());
        observation = center->addObserver(NotificationNames::vpnStatusDidChange, nullptr, [this](const void* object) {
            EXPECT_EQ(object, static_cast<const VPNConnection*>(connection.get()));
            statuses.push_back(connection->status());
        });
    }

    // A new copy of the provider: a new file in the executable's place.
    void install() {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        folder.write("provider.new", "#!/bin/sh\n" + std::string(folderVariable) + "='" + folder.path().string() + "' exec '" +
                                         self + "' --gtest_filter=StandInProvider.DISABLED_Run " +
                                         "--gtest_also_run_disabled_tests >>'" + (folder / "provider.log").string() +
                                         "' 2>&1\n");
        fs::permissions(folder / "provider.new", fs::perms::owner_all);
        fs::rename(folder / "provider.new", folder / "provider");
    }

    // Runs the main queue until the condition holds, for at most 20 s of real time: the providers
    // are real processes.
    bool runUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            queue->runUntilIdle();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool reaches(VPNStatus status) {
        const bool reached = runUntil([&] { return connection->status() == status; });
        EXPECT_TRUE(reached) << "status " << static_cast<int>(connection->status()) << ", waiting for "
                             << static_cast<int>(status) << "\n" << folder.read("provider.log");
        return reached;
    }

    // The process numbers of the providers started, in order.
    std::vector<pid_t> started() const {
        std::istringstream lines(folder.read("started"));
        std::vector<pid_t> pids;
        for (pid_t pid; lines >> pid;) pids.push_back(pid);
        return pids;
    }

    TemporaryFolder folder;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<LocalNotificationCenter> center = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<VPNPreferencesFile> preferences = std::make_shared<VPNPreferencesFile>(folder / "vpn.plist");
    int checks = 0;
    std::optional<PlatformError> refusal;
    std::shared_ptr<LinuxTunnelConnection> connection = std::make_shared<LinuxTunnelConnection>(
        LinuxTunnelConnection::Environment{queue, center, preferences,
                                           [this](std::string_view identifier) -> Expected<fs::path, PlatformError> {
                                               EXPECT_EQ(identifier, providerIdentifier);
                                               ++checks;
                                               if (refusal) return unexpected(*refusal);
                                               return folder / "provider";
                                           }},
        "A-1");
    std::vector<VPNStatus> statuses;
    std::unique_ptr<NotificationObservation> observation;
};

using enum VPNStatus;

struct MessageCase {
    const char* name;
    const char* message;
    std::optional<std::string> reply;
    VPNStatus after;
};

class LinuxTunnelConnectionMessageTest : public LinuxTunnelConnectionTest,
                                         public ::testing::WithParamInterface<MessageCase> {};

// A message to the running provider gets one answer, the provider's or none once it is gone; a
// provider that is gone shows as disconnected, refuses further messages at once and is started
// afresh by the next start.
TEST_P(LinuxTunnelConnectionMessageTest, GetsOneAnswerAndAProviderThatLeftShowsAsDisconnected) {
    const MessageCase& c = GetParam();
    ASSERT_TRUE(connection->startVPNTunnel({{"activationAttemptId", "X"}}).has_value());
    ASSERT_TRUE(reaches(connected));

    std::mutex mutex;
    std::vector<std::optional<Bytes>> replies;
    const Bytes message(c.message, c.message + std::strlen(c.message));
    ASSERT_TRUE(connection
                    ->sendProviderMessage(message,
                                          [&](std::optional<Bytes> reply) {
                                              std::lock_guard lock(mutex);
                                              replies.push_back(std::move(reply));
                                          })
                    .has_value());
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(mutex);
        return !replies.empty() && connection->status() == c.after;
    })) << folder.read("provider.log");
    std::optional<Bytes> expected;
    if (c.reply) expected = Bytes(c.reply->begin(), c.reply->end());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(replies, std::vector<std::optional<Bytes>>{expected});
    }
    if (c.after == connected) {
        EXPECT_EQ(statuses, (std::vector<VPNStatus>{connecting, connected}));
        return;
    }
    EXPECT_EQ(statuses, (std::vector<VPNStatus>{connecting, connected, disconnected}));
    const auto refused = connection->sendProviderMessage(message, [](auto) { ADD_FAILURE() << "answered"; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().domain, NEVPNErrorDomain);
    EXPECT_EQ(refused.error().code, 3);

    ASSERT_TRUE(connection->startVPNTunnel({}).has_value());
    ASSERT_TRUE(reaches(connected));
    EXPECT_EQ(started().size(), 2u);
    EXPECT_EQ(checks, 2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies.size(), 1u) << "answered once";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinuxTunnelConnectionMessageTest,
                         ::testing::Values(MessageCase{"answered", "ping", "ping", connected},
                                           MessageCase{"answered_as_it_leaves", "reply and leave", "reply and leave", disconnected},
                                           MessageCase{"left_without_an_answer", "leave", std::nullopt, disconnected},
                                           MessageCase{"crashed", "crash", std::nullopt, disconnected}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
    const char* name;
    bool installedAgain;
    bool refused;
    std::size_t processes;
};

class LinuxTunnelConnectionRestartTest : public LinuxTunnelConnectionTest,
                                         public ::testing::WithParamInterface<RestartCase> {};

// After a stop the provider stays for the next start, unless another copy was installed since it
// started: that copy is checked and started afresh, or the start is refused with the check's error.
TEST_P(LinuxTunnelConnectionRestartTest, TheNextStartReusesTheProviderOrStartsTheNewCopy) {
    const RestartCase& c = GetParam();
    ASSERT_TRUE(connection->startVPNTunnel({}).has_value());
    ASSERT_TRUE(reaches(connected));
    connection->stopVPNTunnel();
    EXPECT_EQ(connection->status(), disconnecting);
    ASSERT_TRUE(reaches(disconnected));
    EXPECT_EQ(statuses, (std::vector<VPNStatus>{connecting, connected, disconnecting, disconnected}));

    if (c.installedAgain) install();
    if (c.refused) refusal = PlatformError{std::string(OSSystemExtensionErrorDomain), 8, "does not hold to its seal"};
    const auto start = connection->startVPNTunnel({});
    EXPECT_EQ(checks, c.installedAgain ? 2 : 1) << "checked for every process started, and only then";
    if (c.refused) {
        ASSERT_FALSE(start.has_value());
        EXPECT_EQ(start.error(), *refusal);
        queue->runUntilIdle();
        EXPECT_EQ(connection->status(), disconnected);
        EXPECT_EQ(statuses.size(), 4u);
    } else {
        ASSERT_TRUE(start.has_value());
        ASSERT_TRUE(reaches(connected));
        // An observer reads the status when the change reaches it: on a busy machine the provider
        // reused may already have answered by the time the change into connecting is read.
        const std::vector<VPNStatus> again(statuses.begin() + 4, statuses.end());
        EXPECT_TRUE(again == (std::vector<VPNStatus>{connecting, connected}) ||
                    again == (std::vector<VPNStatus>{connected, connected}))
            << ::testing::PrintToString(statuses);
    }
    const auto pids = started();
    ASSERT_EQ(pids.size(), c.processes);
    if (c.processes == 2) {
        // The provider of the old copy was told to go.
        EXPECT_TRUE(runUntil([&] { return ::kill(pids[0], 0) != 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinuxTunnelConnectionRestartTest,
                         ::testing::Values(RestartCase{"the_live_provider_is_reused", false, false, 1},
                                           RestartCase{"a_copy_installed_since_starts_afresh", true, false, 2},
                                           RestartCase{"a_copy_that_fails_its_check_is_refused", true, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv
