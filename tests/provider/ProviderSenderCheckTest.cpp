// The provider checks the sender of every message, not only the process that made its socket: the
// signed application starts the real provider, and then another process writes to the socket.
// Another process of the signed application is admitted in its own right; a process that is not
// the signed application, holding the same socket, is refused and the provider ends.
//
// As in the end-to-end cases, this program runs itself as the application from inside a sealed
// NORV.app around it (the disabled test below), and as the intruder from where it was built.
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "support/TemporaryFolder.h"
#include "support/TunnelApplicationRig.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

constexpr const char* scenarioVariable = "NORV_SENDER_SCENARIO";
constexpr const char* providerVariable = "NORV_SENDER_PROVIDER";
constexpr const char* intruderVariable = "NORV_SENDER_INTRUDER";
constexpr const char* logVariable = "NORV_SENDER_PROVIDER_LOG";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

constexpr const char* challengeVariable = "NORV_SENDER_CHALLENGE";

// Everything the application does on a new provider socket before its first message: the one
// place where the tests speak the opening of the provider wire. The provider's challenge, which
// every message carries; none when the provider said something else first.
std::optional<std::string> openProviderWire(UnixSocketXpcWire::FrameReader& reader) {
    const auto first = reader.next();
    if (!first) return std::nullopt;
    const auto message = TunnelProviderWire::decodeToApplication(*first);
    if (!message || !std::holds_alternative<TunnelProviderWire::Challenge>(*message)) return std::nullopt;
    return std::get<TunnelProviderWire::Challenge>(*message).value;
}

// A start the provider acts on at once: it reports connecting before it looks at the settings.
void sendStart(int socket, std::string_view challenge) {
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = "com.brenhold.norv.tunnel";
    UnixSocketXpcWire::sendFrame(socket, TunnelProviderWire::encode(TunnelProviderWire::Start{protocol, {}}, challenge));
}

// The descriptor on which a writer waits, in the intruder, until the application has heard what
// the provider made of its frame: alive until then, so the provider sees a sender that still runs,
// and never reading the socket itself, so that it takes no answer from the application.
constexpr int releaseDescriptor = 4;

void waitForRelease(int release) {
    char byte;
    while (::read(release, &byte, 1) > 0) {
    }
}

}  // namespace

// Run only by the intruder the application starts: writes a start on the socket it was handed,
// with the challenge the application told it, so that only the check of its sender can stop it.
TEST(ProviderSenderCheckIntruder, DISABLED_Run) {
    sendStart(TunnelProviderWire::socketDescriptor, environment(challengeVariable));
    waitForRelease(releaseDescriptor);
}

// Run only from inside the sealed application bundle.
TEST(ProviderSenderCheckApplication, DISABLED_Run) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int ours = pair[0];
    ASSERT_TRUE(UnixSocketXpcSenderReader::passCredentials(pair[1]));
    const int log = ::open(environment(logVariable).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions options;
    options.standardOutput = log;
    options.standardError = log;
    options.descriptors = {{pair[1], TunnelProviderWire::socketDescriptor}};
    options.environment = {std::string(TunnelProviderWire::socketVariable) + "=" +
                           std::to_string(TunnelProviderWire::socketDescriptor)};
    const fs::path provider = environment(providerVariable);
    const auto started = spawnProcess(provider, {provider.string()}, options);
    ::close(pair[1]);
    ::close(log);
    ASSERT_TRUE(started.has_value());
    UnixSocketXpcWire::FrameReader reader(ours);
    const auto challenge = openProviderWire(reader);
    ASSERT_TRUE(challenge.has_value()) << "the provider did not admit the application";

    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    if (environment(scenarioVariable) == "intruder") {
        SpawnOptions intrusion;
        intrusion.descriptors = {{ours, TunnelProviderWire::socketDescriptor}, {release[0], releaseDescriptor}};
        intrusion.environment = {std::string(challengeVariable) + "=" + *challenge};
        const fs::path intruder = environment(intruderVariable);
        const auto writer = spawnProcess(intruder,
                                         {intruder.string(), "--gtest_filter=ProviderSenderCheckIntruder.DISABLED_Run",
                                          "--gtest_also_run_disabled_tests"},
                                         intrusion);
        ASSERT_TRUE(writer.has_value());
        const auto answer = reader.next();
        // Lets the intruder go in any case.
        ::close(release[1]);
        ::shutdown(ours, SHUT_RDWR);
        EXPECT_EQ(answer, std::nullopt) << "the provider acted on the intruder's start";
        EXPECT_EQ(waitForChild(*writer), 0);
        std::printf("intruder pid %d\n", *writer);
    } else {
        // Another process of the signed application: this one, forked.
        const pid_t sibling = ::fork();
        if (sibling == 0) {
            ::close(release[1]);
            sendStart(ours, *challenge);
            waitForRelease(release[0]);
            std::_Exit(0);
        }
        const auto answer = reader.next();
        ::close(release[1]);
        ASSERT_TRUE(answer.has_value()) << "the provider ended instead of admitting the sibling";
        const auto message = TunnelProviderWire::decodeToApplication(*answer);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(std::get<TunnelProviderWire::Status>(*message).status, static_cast<int>(VPNStatus::connecting));
        int status = 0;
        ::waitpid(sibling, &status, 0);
    }
    ::close(release[0]);
    ::shutdown(ours, SHUT_RDWR);
    ::close(ours);
    EXPECT_EQ(waitForChild(*started), 0);
}

namespace {

struct SenderCase {
    const char* scenario;
    bool refused;
    friend void PrintTo(const SenderCase& c, std::ostream* out) { *out << c.scenario; }
};

class ProviderSenderCheckTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(ProviderSenderCheckTest, EveryMessageIsJudgedByItsOwnSender) {
    TemporaryFolder root;
    for (const char* folder : {"Applications", "home", "config", "run"}) fs::create_directories(root / folder);
    fs::permissions(root / "run", fs::perms::owner_all);
    const fs::path application = root / "Applications" / "NORV.app";
    auto laidOut = layOutSealedApplication(application, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE,
                                           NORV_CODESIGN_CERTIFICATES_FILE);
    ASSERT_TRUE(laidOut.has_value()) << laidOut.error();

    const fs::path executable = application / "Contents" / "MacOS" / "NORV";
    const fs::path output = root / "application.log";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions options;
    options.standardOutput = out;
    options.standardError = out;
    options.environment = {
        "HOME=" + (root / "home").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "GSETTINGS_BACKEND=memory",
        std::string(scenarioVariable) + "=" + GetParam().scenario,
        std::string(providerVariable) + "=" + NORV_PROVIDER_BUNDLES_DIR + "/com.brenhold.norv.tunnel.systemextension/Contents/MacOS/com.brenhold.norv.tunnel",
        std::string(intruderVariable) + "=" + fs::read_symlink("/proc/self/exe").string(),
        std::string(logVariable) + "=" + (root / "provider.log").string()};
    const auto child = spawnProcess(executable,
                                    {executable.string(), "--gtest_filter=ProviderSenderCheckApplication.DISABLED_Run",
                                     "--gtest_also_run_disabled_tests"},
                                    options);
    ::close(out);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(waitForChild(*child), 0) << root.read("application.log") << root.read("provider.log");

    const std::string providerLog = root.read("provider.log");
    const std::string refusal = "[tunnel] refused a message from a process that is not the signed application (pid ";
    if (GetParam().refused) {
        const std::string applicationLog = root.read("application.log");
        const auto pid = applicationLog.find("intruder pid ");
        ASSERT_NE(pid, std::string::npos) << applicationLog;
        const std::string intruder = applicationLog.substr(pid + 13, applicationLog.find('\n', pid) - pid - 13);
        EXPECT_NE(providerLog.find(refusal + intruder + ")"), std::string::npos) << providerLog;
        EXPECT_EQ(providerLog.find("[tunnel] start"), std::string::npos) << providerLog;
    } else {
        EXPECT_EQ(providerLog.find("refused"), std::string::npos) << providerLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProviderSenderCheckTest,
                         ::testing::Values(SenderCase{"intruder", true}, SenderCase{"sibling", false}),
                         [](const auto& info) { return std::string(info.param.scenario); });

}  // namespace
}  // namespace norv
