// The real VPN manager on the real Linux adapters, connecting through the real providers and the
// proxy engine to a VMess server of the test's own, with an HTTP server behind it; everything on
// 127.0.0.1, in temporary folders, with the desktop proxy setting in a keyfile of the test's own.
//
// The application must be the signed NORV.app for the provider to admit it, so each case lays
// out an application bundle around a link to this very test program, nests the built providers,
// seals it with the build's development identity and runs this program from there as the
// application (the disabled test below, which only such a child runs).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "adapters/linux/networkextension/LinuxNetworkExtension.h"
#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/system/LinuxSystemInfo.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "foundation/Base64.h"
#include "foundation/DeploymentSettings.h"
#include "platform/LocalNotificationCenter.h"
#include "support/FakeAlerts.h"
#include "support/FakeUserNotifications.h"
#include "support/FakeWindows.h"
#include "support/FakeWorkspace.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/TunnelApplicationRig.h"
#include "support/V2RayVMessServer.h"
#include "tunnel/ProviderConfiguration.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"
#include "tunnel/TunnelShared.h"
#include "tunnel/VPNCredentials.h"
#include "tunnel/VPNManager.h"
#include "tunnel_config/XConstant.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* knownUser = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* unknownUser = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* initialKeyfile =
    "[system/proxy]\nmode='auto'\n\n[system/proxy/http]\nhost='proxy.example.org'\nport=3128\n";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One GET through the engine's HTTP inbound; the whole answer, or empty when it failed.
std::string getThroughInbound(std::uint16_t inbound, int target) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{2, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(inbound);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string host = "127.0.0.1:" + std::to_string(target);
        const std::string request = "GET http://" + host + "/probe HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t count; (count = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(socket);
    return answer;
}

// The engine processes that a provider of this test started (their configuration lies in the
// test's runtime folder).
std::vector<pid_t> enginesOfThisTest(const std::string& runtime = environment("XDG_RUNTIME_DIR")) {
    std::vector<pid_t> found;
    if (runtime.empty()) return found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::error_code error;
        if (fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", error) != "/usr/bin/v2ray") continue;
        std::ifstream in(fs::path("/proc") / entry->d_name / "cmdline");
        const std::string commandLine{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (commandLine.find(runtime) != std::string::npos) found.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return found;
}

std::string keyfile() {
    std::ifstream in(fs::path(environment("XDG_CONFIG_HOME")) / "glib-2.0" / "settings" / "keyfile");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Only a child of the cases below runs this, from inside the sealed application bundle.
TEST(TunnelEndToEndChild, DISABLED_Run) {
    const std::string scenario = environment("NORV_E2E_SCENARIO");
    const std::string uid = environment("NORV_E2E_UID");
    const auto vmessPort = static_cast<std::uint16_t>(std::stoi(environment("NORV_E2E_VMESS_PORT")));
    const int httpPort = std::stoi(environment("NORV_E2E_HTTP_PORT"));
    const auto inbound = static_cast<std::uint16_t>(std::stoi(environment("NORV_E2E_INBOUND_PORT")));

    TunnelApplicationRig app;
    app.setInboundPort(inbound);
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->manager() != nullptr; }));

    const Json credentials = TunnelApplicationRig::credentials(uid, vmessPort);
    const Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"city", "Here"}, {"address", "127.0.0.1"}};
    app.vpn->connect(credentials, server, "destination-1", std::nullopt);
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::connected; }))
        << "state " << VPNManager::rawValue(app.vpn->state()) << " error " << app.vpn->lastError().value_or("-");
    EXPECT_EQ(app.vpn->destinationId(), "destination-1");

    // The status report, read on the change to connected.
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->tunnelStatus().has_value(); }));
    EXPECT_EQ(app.vpn->tunnelStatus()->state, TunnelStatus::State::healthy);
    EXPECT_EQ(app.vpn->tunnelStatus()->nodeAddress, "127.0.0.1");
    EXPECT_EQ(app.vpn->tunnelStatus()->serverName, "Loopback");
    EXPECT_NE(keyfile().find("mode='manual'"), std::string::npos) << keyfile();
    EXPECT_NE(keyfile().find("port=" + std::to_string(inbound + 1)), std::string::npos) << keyfile();

    const std::string answer = getThroughInbound(static_cast<std::uint16_t>(inbound + 1), httpPort);
    if (scenario == "wrong-uid") {
        EXPECT_EQ(answer.find("through the tunnel"), std::string::npos) << answer;
    } else {
        EXPECT_NE(answer.find("200"), std::string::npos) << answer;
        EXPECT_NE(answer.find("through the tunnel"), std::string::npos) << answer;
    }

    if (scenario == "engine-killed") {
        const auto engines = enginesOfThisTest();
        ASSERT_EQ(engines.size(), 1u);
        ::kill(engines[0], SIGKILL);
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
        EXPECT_EQ(app.vpn->lastError(), "tunnel dropped");
        EXPECT_EQ(app.vpn->destinationId(), std::nullopt);
        EXPECT_EQ(app.vpn->tunnelStatus(), std::nullopt);
        // The stuck record came after the stop: no status report of a running tunnel said stuck,
        // so no stuck notification.
        // The provider writes why after it reported the stop.
        std::optional<TunnelStatus> status;
        ASSERT_TRUE(app.runUntil([&] {
            status = TunnelStatus::fromJson(app.group()->string(TunnelShared::statusKey));
            return status && status->state == TunnelStatus::State::stuck;
        }));
        EXPECT_NE(status->lastReason.value_or("").find("the proxy engine stopped"), std::string::npos);
        app.runUntil([] { return false; }, std::chrono::seconds(1));
        EXPECT_TRUE(app.notifications->added().empty());
    } else {
        app.vpn->disconnect();
        EXPECT_EQ(app.vpn->state(), VPNManager::State::disconnecting);
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
        EXPECT_EQ(app.vpn->lastError(), std::nullopt);
        EXPECT_FALSE(app.group()->string(TunnelShared::statusKey).has_value());
    }
    if (scenario == "connect") {
        // Again, through the provider that stayed for the next start (after the 1.5 s rule).
        app.vpn->connect(credentials, server, "destination-2", std::nullopt);
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::connected; }));
        EXPECT_NE(getThroughInbound(static_cast<std::uint16_t>(inbound + 1), httpPort).find("through the tunnel"),
                  std::string::npos);
        app.vpn->disconnect();
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
    }
    EXPECT_TRUE(enginesOfThisTest().empty());
    // The user's own desktop proxy values are back.
    EXPECT_NE(keyfile().find("mode='auto'"), std::string::npos) << keyfile();
    EXPECT_NE(keyfile().find("host='proxy.example.org'"), std::string::npos) << keyfile();
    EXPECT_NE(keyfile().find("port=3128"), std::string::npos) << keyfile();
}

// The signed application as a process that does nothing, until it is stopped.
TEST(TunnelEndToEndChild, DISABLED_Stay) { std::this_thread::sleep_for(std::chrono::seconds(60)); }

namespace {

// The folders and the servers of one case, and the sealed application bundle.
class TunnelEndToEndTest : public ::testing::Test {
protected:
    TunnelEndToEndTest() {
        for (const char* folder : {"Applications", "home", "config/glib-2.0/settings", "data", "run"}) {
            fs::create_directories(root / folder);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        root.write("config/glib-2.0/settings/keyfile", initialKeyfile);
    }

    void layOutApplication() {
        auto laidOut = layOutSealedApplication(application, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE,
                                               NORV_CODESIGN_CERTIFICATES_FILE);
        ASSERT_TRUE(laidOut.has_value()) << laidOut.error();
    }

    // Runs the application child for the scenario; its exit status (or -1 when it hung).
    int runApplication(const std::string& scenario, const std::string& systemVersion, const std::string& uid) {
        const fs::path executable = application / "Contents" / "MacOS" / "NORV";
        const fs::path output = root / "application.log";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.standardError = out;
        options.environment = {"HOME=" + (root / "home").string(),
                               "XDG_CONFIG_HOME=" + (root / "config").string(),
                               "XDG_DATA_HOME=" + (root / "data").string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string(),
                               "GSETTINGS_BACKEND=keyfile",
                               std::string(ApplicationsFolder::overrideVariable) + "=" + (root / "Applications").string(),
                               std::string(LinuxSystemInfo::overrideVariable) + "=" + systemVersion,
                               "NORV_E2E_SCENARIO=" + scenario,
                               "NORV_E2E_UID=" + uid,
                               "NORV_E2E_VMESS_PORT=" + std::to_string(vmess.port()),
                               "NORV_E2E_HTTP_PORT=" + std::to_string(http.port()),
                               "NORV_E2E_INBOUND_PORT=" + std::to_string(freeLoopbackPortPair())};
        auto child = spawnProcess(executable,
                                  {executable.string(), "--gtest_filter=TunnelEndToEndChild.DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"},
                                  options);
        ::close(out);
        if (!child) return -2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        int status = 0;
        while (::waitpid(*child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(*child, SIGKILL);
                ::waitpid(*child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string applicationLog() const { return root.read("application.log"); }

    TemporaryFolder root;
    fs::path application = root / "Applications" / "NORV.app";
    LoopbackHttpServer http{[](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(200, "through the tunnel");
    }};
    V2RayVMessServer vmess{knownUser};
};

struct Scenario {
    const char* name;
    const char* systemVersion;
    const char* uid;
    friend void PrintTo(const Scenario& scenario, std::ostream* out) {
        *out << scenario.name << " on system " << scenario.systemVersion;
    }
};

class TunnelEndToEndScenarioTest : public TunnelEndToEndTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(TunnelEndToEndScenarioTest, ConnectsCarriesReportsAndStops) {
    ASSERT_TRUE(vmess.running()) << vmess.log();
    layOutApplication();
    if (HasFatalFailure()) return;
    const Scenario& scenario = GetParam();
    EXPECT_EQ(runApplication(scenario.name, scenario.systemVersion, scenario.uid), 0) << applicationLog();
    const std::string serverLog = vmess.log();
    if (std::string(scenario.name) == "wrong-uid") {
        EXPECT_NE(serverLog.find("invalid user"), std::string::npos) << serverLog;
        EXPECT_TRUE(http.requests().empty());
    } else {
        // The server's access log names the destination the request went to.
        EXPECT_NE(serverLog.find("accepted tcp:127.0.0.1:" + std::to_string(http.port())), std::string::npos) << serverLog;
        EXPECT_EQ(http.requests().size(), std::string(scenario.name) == "connect" ? 2u : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TunnelEndToEndScenarioTest,
                         ::testing::Values(Scenario{"connect", "14.6", knownUser}, Scenario{"connect", "15.1", knownUser},
                                           Scenario{"engine-killed", "14.6", knownUser},
                                           Scenario{"wrong-uid", "14.6", unknownUser}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.name) +
                                                (std::string(info.param.systemVersion) == "15.1" ? "_sdk" : "_legacy");
                             for (char& c : name) if (c == '-') c = '_';
                             return name;
                         });

// A process that is not the signed application gets nothing from a provider: this test program,
// outside any bundle, starts the provider itself.
TEST_F(TunnelEndToEndTest, ProviderRefusesAPeerThatIsNotTheApplication) {
    for (const char* provider : {"com.brenhold.norv.tunnel", "com.brenhold.norv.sdk-xray"}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const fs::path executable = fs::path(NORV_PROVIDER_BUNDLES_DIR) / (std::string(provider) + ".systemextension") /
                                    "Contents" / "MacOS" / provider;
        const fs::path output = root / "provider.log";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.descriptors = {{pair[1], TunnelProviderWire::socketDescriptor}};
        options.environment = {std::string(TunnelProviderWire::socketVariable) + "=3",
                               "XDG_RUNTIME_DIR=" + (root / "run").string(),
                               "XDG_CONFIG_HOME=" + (root / "config").string(), "GSETTINGS_BACKEND=keyfile"};
        auto child = spawnProcess(executable, {executable.string()}, options);
        ::close(out);
        ::close(pair[1]);
        ASSERT_TRUE(child.has_value());
        // A start it must never act on.
        TunnelProviderProtocol protocol;
        protocol.providerBundleIdentifier = provider;
        UnixSocketXpcWire::sendFrame(pair[0], TunnelProviderWire::encode(TunnelProviderWire::Start{protocol, {}}, ""));
        UnixSocketXpcWire::FrameReader reader(pair[0]);
        EXPECT_EQ(reader.next(), std::nullopt) << "the provider answered an unsigned peer";
        EXPECT_EQ(waitForChild(*child), 1);
        EXPECT_NE(root.read("provider.log").find("refused a peer that is not the signed application"), std::string::npos)
            << root.read("provider.log");
        ::close(pair[0]);
    }
    EXPECT_TRUE(enginesOfThisTest((root / "run").string()).empty());
}

// A start written by a process that is not the application, before it becomes the signed
// application by exec (the kernel then names the application as the sender of those bytes), for
// a node of that process's choosing.
TEST_F(TunnelEndToEndTest, ProviderRefusesAStartWrittenBeforeTheWriterBecameTheApplication) {
    ASSERT_TRUE(vmess.running()) << vmess.log();
    layOutApplication();
    if (HasFatalFailure()) return;
    // The legacy form of the page's credential: 127.0.0.1, the port big-endian, transport code 7 (TCP).
    const Bytes payload{127, 0, 0, 1, static_cast<std::uint8_t>(vmess.port() >> 8),
                        static_cast<std::uint8_t>(vmess.port() & 0xff), 7};
    auto converted = VPNCredentials::xrayConfiguration(Json{{"uid", knownUser}, {"payload", Base64::encode(payload)}});
    ASSERT_TRUE(converted.has_value());
    const auto model = ProviderConfiguration::encode(converted->model.encode());
    ASSERT_TRUE(model.has_value());
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = "com.brenhold.norv.tunnel";
    protocol.providerConfiguration = {{"xrayConfig", *model}, {"nodeAddress", std::string("127.0.0.1")}};
    std::ofstream(root / "start") << TunnelProviderWire::encode(TunnelProviderWire::Start{protocol, {}}, "");

    const fs::path provider = application / "Contents/Library/SystemExtensions/com.brenhold.norv.tunnel.systemextension" /
                              "Contents/MacOS/com.brenhold.norv.tunnel";
    const fs::path probe = fs::path(NORV_TEST_PROGRAMS_DIR) / "norv_test_exec_probe";
    const fs::path answers = root / "answers.json";
    const fs::path output = root / "provider.log";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions options;
    options.standardOutput = out;
    options.standardError = out;
    options.environment = {"HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                           "XDG_DATA_HOME=" + (root / "data").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                           "GSETTINGS_BACKEND=keyfile"};
    const fs::path executable = application / "Contents" / "MacOS" / "NORV";
    auto maker = spawnProcess(probe,
                              {probe.string(), provider.string(), std::string(TunnelProviderWire::socketVariable),
                               (root / "start").string(), answers.string(), executable.string(),
                               "--gtest_filter=TunnelEndToEndChild.DISABLED_Stay", "--gtest_also_run_disabled_tests"},
                              options);
    ::close(out);
    ASSERT_TRUE(maker.has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!fs::exists(answers) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool answered = fs::exists(answers);
    ::kill(*maker, SIGKILL);
    waitForChild(*maker);

    ASSERT_TRUE(answered);
    const Json seen = Json::parse(root.read("answers.json"), nullptr, false);
    for (const auto& frame : seen.at("frames")) {
        const auto message = TunnelProviderWire::decodeToApplication(frame.get<std::string>());
        EXPECT_FALSE(message && std::holds_alternative<TunnelProviderWire::Status>(*message)) << frame;
    }
    EXPECT_NE(root.read("provider.log").find("[tunnel] refused a message without the challenge of this connection (pid "),
              std::string::npos)
        << root.read("provider.log");
    EXPECT_TRUE(vmess.log().find("accepted") == std::string::npos) << vmess.log();
    EXPECT_TRUE(enginesOfThisTest((root / "run").string()).empty());
    EXPECT_EQ(root.read("config/glib-2.0/settings/keyfile"), initialKeyfile);
}

}  // namespace
}  // namespace norv
