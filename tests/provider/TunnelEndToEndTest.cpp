// The real VPN manager on the real Linux adapters, connecting through the real providers and the
// proxy engine to a VMess server of the test's own, with an HTTP server behind it that also
// answers the node probe; everything on 127.0.0.1, in temporary folders, with the desktop proxy
// setting in a keyfile of the test's own.
//
// The application must be the signed NORV.app for the provider to admit it, so each case lays
// out an application bundle around a link to this very test program, nests the built providers,
// seals it with the build's development identity and runs this program from there as the
// application (the disabled test below, which only such a child runs).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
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
#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"
#include "foundation/Base64.h"
#include "foundation/DeploymentSettings.h"
#include "platform/LocalNotificationCenter.h"
#include "provider/TunnelEndToEndRig.h"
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
// The user's own desktop proxy setting: automatic, from a PAC file, with hosts of their own.
constexpr const char* initialKeyfile =
    "[system/proxy]\nmode='auto'\nautoconfig-url='http://pac.example/proxy.pac'\nignore-hosts=['intranet.example']\n\n"
    "[system/proxy/http]\nhost='proxy.example.org'\nport=3128\n";
constexpr const char* probePath = "/probe";

using endtoend::enginesOfThisTest;
using endtoend::environment;
using endtoend::providersOfThisTest;

// One GET through the engine's HTTP inbound, of another path than the node probe's.
std::string getThroughInbound(std::uint16_t inbound, int target) {
    return endtoend::getThroughInbound(inbound, target, "/request");
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string keyfile(const fs::path& config = environment("XDG_CONFIG_HOME")) {
    return readFile(config / "glib-2.0" / "settings" / "keyfile");
}

// The HTTP proxy port the desktop setting names, or 0.
std::uint16_t desktopHttpPort() {
    const std::string text = keyfile();
    const auto section = text.find("[system/proxy/http]");
    const auto port = section == std::string::npos ? std::string::npos : text.find("port=", section);
    return port == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(text.c_str() + port + 5));
}

// The user's own values, as they were before the tunnel, and nothing of the tunnel's.
::testing::AssertionResult keysAsBefore(const std::string& text) {
    for (const char* line : {"mode='auto'", "autoconfig-url='http://pac.example/proxy.pac'", "ignore-hosts=['intranet.example']",
                             "host='proxy.example.org'", "port=3128"}) {
        if (text.find(line) == std::string::npos) return ::testing::AssertionFailure() << "no " << line << " in\n" << text;
    }
    if (text.find("127.0.0.1") != std::string::npos) return ::testing::AssertionFailure() << "the tunnel's values in\n" << text;
    return ::testing::AssertionSuccess();
}

// Files under the folder that hold the text (the engine's configuration holds the user id).
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file() && readFile(entry->path()).find(text) != std::string::npos) found.push_back(entry->path());
    }
    return found;
}

// Waits in real time, within the limit, for the condition.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The records the page would have seen: every tunnel status the manager held, in order.
struct SeenRecords {
    std::vector<TunnelStatus> records;
    void look(const VPNManager& vpn) {
        if (const auto status = vpn.tunnelStatus(); status && (records.empty() || !(records.back() == *status))) {
            records.push_back(*status);
        }
    }
    bool sawStuckWith(const std::string& reason) const {
        for (const auto& record : records) {
            if (record.state == TunnelStatus::State::stuck && record.lastReason.value_or("").find(reason) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace

// Only a child of the cases below runs this, from inside the sealed application bundle.
TEST(TunnelEndToEndChild, DISABLED_Run) {
    const std::string scenario = environment("NORV_E2E_SCENARIO");
    const std::string uid = environment("NORV_E2E_UID");
    const auto vmessPort = static_cast<std::uint16_t>(std::stoi(environment("NORV_E2E_VMESS_PORT")));
    const int httpPort = std::stoi(environment("NORV_E2E_HTTP_PORT"));
    const auto inbound = static_cast<std::uint16_t>(std::stoi(environment("NORV_E2E_INBOUND_PORT")));
    const fs::path markers = environment("NORV_E2E_MARKERS");

    TunnelApplicationRig app;
    app.setInboundPort(inbound);
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->manager() != nullptr; }));
    // What the page would see: the bridge reads the manager on each change.
    SeenRecords seen;
    app.vpn->onChange = [&seen](VPNManager& vpn) { seen.look(vpn); };
    const auto connect = [&](const char* destination) {
        const Json credentials = TunnelApplicationRig::credentials(uid, vmessPort);
        const Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"city", "Here"}, {"address", "127.0.0.1"}};
        app.vpn->connect(credentials, server, destination, std::nullopt);
        return app.runUntil([&] {
            seen.look(*app.vpn);
            return app.vpn->state() == VPNManager::State::connected ||
                   (app.vpn->state() == VPNManager::State::disconnected && app.vpn->lastError().has_value());
        });
    };
    const auto waitForDrop = [&] {
        EXPECT_TRUE(app.runUntil([&] {
            seen.look(*app.vpn);
            return app.vpn->state() == VPNManager::State::disconnected;
        }));
        EXPECT_EQ(app.vpn->lastError(), "tunnel dropped");
        EXPECT_EQ(app.vpn->destinationId(), std::nullopt);
        EXPECT_EQ(app.vpn->tunnelStatus(), std::nullopt);
    };
    ASSERT_TRUE(connect("destination-1"));

    if (scenario == "wrong-uid" || scenario == "node-down") {
        // The node never answers the probe: no connected state at any time, and the page saw why.
        EXPECT_EQ(app.vpn->state(), VPNManager::State::disconnected);
        EXPECT_EQ(app.vpn->lastError(), "tunnel failed to start");
        // The SDK engine asks the node how it speaks before the engine starts, so a node that is
        // down fails that question first.
        EXPECT_TRUE(scenario == "wrong-uid" ? seen.sawStuckWith("the node did not answer through the tunnel: no answer within 5 s")
                                            : seen.sawStuckWith("the node did not answer through the tunnel: the engine answered 503") ||
                                                  seen.sawStuckWith("does not accept a connection: Connection refused"))
            << (seen.records.empty() ? "no record seen" : seen.records.back().lastReason.value_or("-"));
        EXPECT_TRUE(enginesOfThisTest().empty());
        EXPECT_TRUE(keysAsBefore(keyfile()));
        return;
    }
    ASSERT_EQ(app.vpn->state(), VPNManager::State::connected) << "error " << app.vpn->lastError().value_or("-");
    EXPECT_EQ(app.vpn->destinationId(), "destination-1");

    // The status report, read on the change to connected.
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->tunnelStatus().has_value(); }));
    EXPECT_EQ(app.vpn->tunnelStatus()->state, TunnelStatus::State::healthy);
    EXPECT_EQ(app.vpn->tunnelStatus()->nodeAddress, "127.0.0.1");
    EXPECT_EQ(app.vpn->tunnelStatus()->serverName, "Loopback");
    EXPECT_NE(keyfile().find("mode='manual'"), std::string::npos) << keyfile();
    const std::uint16_t desktopPort = desktopHttpPort();
    if (scenario == "squatted") {
        EXPECT_NE(desktopPort, inbound + 1);
        EXPECT_NE(desktopPort, inbound);
    } else if (scenario != "hold") {
        EXPECT_EQ(desktopPort, inbound + 1) << keyfile();
    }
    if (scenario == "hold") {
        // Both tunnels are up when both have written their marker; each then asks through its own.
        std::ofstream(markers / "connected") << desktopPort;
        EXPECT_TRUE(app.runUntil([&] { return fs::exists(markers / "proceed"); }, std::chrono::seconds(60)));
        for (int request = 0; request < 3; ++request) {
            EXPECT_NE(getThroughInbound(desktopPort, httpPort).find("through the tunnel"), std::string::npos);
        }
    } else {
        const std::string answer = getThroughInbound(desktopPort, httpPort);
        EXPECT_NE(answer.find("200"), std::string::npos) << answer;
        EXPECT_NE(answer.find("through the tunnel"), std::string::npos) << answer;
    }

    const auto providers = providersOfThisTest();
    ASSERT_EQ(providers.size(), 1u);
    const std::map<std::string, int> providerSignals{{"sigterm", SIGTERM}, {"sighup", SIGHUP}, {"sigint", SIGINT}};
    if (scenario == "engine-killed") {
        const auto engines = enginesOfThisTest();
        ASSERT_EQ(engines.size(), 1u);
        ::kill(engines[0], SIGKILL);
        waitForDrop();
        // The record that says why came while the tunnel still ran: the page saw it and the user
        // was told.
        EXPECT_TRUE(seen.sawStuckWith("the proxy engine stopped")) << seen.records.size();
        EXPECT_TRUE(app.runUntil([&] { return !app.notifications->added().empty(); }, std::chrono::seconds(5)));
    } else if (const auto signal = providerSignals.find(scenario); signal != providerSignals.end()) {
        ::kill(providers[0], signal->second);
        waitForDrop();
        EXPECT_TRUE(eventually([] { return providersOfThisTest().empty(); })) << "the provider ended";
    } else if (scenario == "provider-killed") {
        ::kill(providers[0], SIGKILL);
        waitForDrop();
        // The engine goes with its provider; the desktop setting waits for the next provider.
        EXPECT_TRUE(eventually([] { return enginesOfThisTest().empty(); }));
        EXPECT_NE(keyfile().find("127.0.0.1"), std::string::npos);
        ASSERT_TRUE(connect("destination-2"));
        EXPECT_EQ(app.vpn->state(), VPNManager::State::connected);
        app.vpn->disconnect();
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
    } else if (scenario == "application-killed") {
        // The parent kills this process once it sees the marker.
        std::ofstream(markers / "connected") << desktopPort;
        app.runUntil([] { return false; }, std::chrono::seconds(60));
        ADD_FAILURE() << "not killed";
        return;
    } else if (scenario == "quit") {
        // The application ends with the tunnel up; the parent checks what it left behind.
        return;
    } else {
        app.vpn->disconnect();
        EXPECT_EQ(app.vpn->state(), VPNManager::State::disconnecting);
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
        EXPECT_EQ(app.vpn->lastError(), std::nullopt);
        EXPECT_FALSE(app.group()->string(TunnelShared::statusKey).has_value());
    }
    if (scenario == "connect") {
        // Again, through the provider that stayed for the next start (after the 1.5 s rule).
        ASSERT_TRUE(connect("destination-2"));
        EXPECT_EQ(app.vpn->state(), VPNManager::State::connected);
        EXPECT_NE(getThroughInbound(desktopHttpPort(), httpPort).find("through the tunnel"), std::string::npos);
        app.vpn->disconnect();
        ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
    }
    EXPECT_TRUE(enginesOfThisTest().empty());
    EXPECT_TRUE(keysAsBefore(keyfile()));
}

// The signed application as a process that does nothing, until it is stopped.
TEST(TunnelEndToEndChild, DISABLED_Stay) { std::this_thread::sleep_for(std::chrono::seconds(60)); }

namespace {

// One NORV profile: its folders, its servers and its sealed application bundle.
struct Profile {
    Profile() {
        for (const char* folder : {"Applications", "home", "config/glib-2.0/settings", "data", "run", "markers"}) {
            fs::create_directories(root / folder);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        root.write("config/glib-2.0/settings/keyfile", initialKeyfile);
    }

    Expected<void, std::string> layOut() {
        return layOutSealedApplication(application, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE, NORV_CODESIGN_CERTIFICATES_FILE);
    }

    // Starts the application child for the scenario; its process, or -1.
    pid_t start(const std::string& scenario, const std::string& systemVersion, const std::string& uid, std::uint16_t inbound,
                std::optional<std::uint16_t> vmessPort = std::nullopt) {
        const fs::path executable = application / "Contents" / "MacOS" / "NORV";
        const fs::path output = root / "application.log";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.standardError = out;
        options.environment = applicationEnvironment(root.path(), systemVersion, "keyfile");
        options.environment.insert(options.environment.end(),
                                   {"NORV_TUNNEL_PROBE_URL=http://127.0.0.1:" + std::to_string(http.port()) + probePath,
                                    "NORV_E2E_SCENARIO=" + scenario, "NORV_E2E_UID=" + uid,
                                    "NORV_E2E_VMESS_PORT=" + std::to_string(vmessPort.value_or(vmess.port())),
                                    "NORV_E2E_HTTP_PORT=" + std::to_string(http.port()),
                                    "NORV_E2E_INBOUND_PORT=" + std::to_string(inbound),
                                    "NORV_E2E_MARKERS=" + (root / "markers").string()});
        auto child = spawnProcess(executable,
                                  {executable.string(), "--gtest_filter=TunnelEndToEndChild.DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"},
                                  options);
        ::close(out);
        return child ? *child : -1;
    }

    // The child's exit status, -1 when it hung past 90 s or died by a signal.
    static int wait(pid_t child) {
        if (child <= 0) return -2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return root.read("application.log"); }
    // Requests that reached the site, leaving out the node probes.
    std::size_t requests() const {
        std::size_t count = 0;
        for (const auto& request : http.requests()) count += request.target != probePath;
        return count;
    }
    // Nothing of the tunnel left: no engine, no provider, no file with the user id in the runtime
    // folder, the user's desktop proxy values back.
    void expectNothingLeft(const std::string& uid) const {
        const std::string runtime = (root / "run").string();
        EXPECT_TRUE(eventually([&] { return enginesOfThisTest(runtime).empty(); })) << "an engine is left";
        EXPECT_TRUE(eventually([&] { return providersOfThisTest(runtime).empty(); })) << "a provider is left";
        EXPECT_EQ(filesHolding(root / "run", uid), std::vector<fs::path>{});
        EXPECT_TRUE(keysAsBefore(keyfile(root / "config")));
    }

    // Declared first because application is built from it, and members are initialised in order of
    // declaration. It is also destroyed last, after the servers.
    TemporaryFolder root;
    fs::path application = root / "Applications" / "NORV.app";
    // The text is the mark the child looks for: finding it in an answer shows that the request
    // reached this server.
    LoopbackHttpServer http{[](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(200, "through the tunnel");
    }};
    V2RayVMessServer vmess{knownUser};
};

class TunnelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile.vmess.running()) << profile.vmess.log();
        auto laidOut = profile.layOut();
        ASSERT_TRUE(laidOut.has_value()) << laidOut.error();
    }

    Profile profile;
};

struct Scenario {
    const char* name;
    // Handed to the child as its system version. It decides which provider is used: the test names
    // call 15.1 sdk and 14.6 legacy.
    const char* systemVersion;
    const char* uid;
    // GoogleTest finds this by argument lookup and uses it in failure messages; otherwise it would
    // print the struct as raw bytes.
    friend void PrintTo(const Scenario& scenario, std::ostream* out) {
        *out << scenario.name << " on system " << scenario.systemVersion;
    }
};

class TunnelEndToEndScenarioTest : public TunnelEndToEndTest, public ::testing::WithParamInterface<Scenario> {};

// Every end of a tunnel, against what it must leave: the user's desktop proxy values as they
// were, no engine and no provider, no configuration file.
TEST_P(TunnelEndToEndScenarioTest, ConnectsCarriesReportsAndEndsCleanly) {
    const Scenario& scenario = GetParam();
    const std::string name = scenario.name;
    const std::uint16_t inbound = freeLoopbackPortPair();
    const std::uint16_t deadNode = freeLoopbackPort();
    const pid_t child = profile.start(name, scenario.systemVersion, scenario.uid, inbound,
                                      name == "node-down" ? std::optional<std::uint16_t>(deadNode) : std::nullopt);
    if (name == "application-killed") {
        ASSERT_TRUE(eventually([&] { return fs::exists(profile.root / "markers" / "connected"); }, std::chrono::seconds(60)))
            << profile.log();
        ::kill(child, SIGKILL);
        EXPECT_EQ(Profile::wait(child), -1);
    } else {
        EXPECT_EQ(Profile::wait(child), 0) << profile.log();
    }
    profile.expectNothingLeft(scenario.uid);
    const std::string serverLog = profile.vmess.log();
    if (name == "wrong-uid") {
        EXPECT_EQ(profile.http.requests().size(), 0u);
    } else if (name == "node-down") {
        EXPECT_EQ(profile.http.requests().size(), 0u);
        const std::string log = profile.log();
        EXPECT_TRUE(log.find("[tunnel] start failed: the node did not answer through the tunnel: the engine answered 503") !=
                        std::string::npos ||
                    log.find("[tunnel] start failed: the node 127.0.0.1:" + std::to_string(deadNode) +
                             " does not accept a connection: Connection refused") != std::string::npos)
            << log;
    } else {
        // The server's access log names the destination the request went to.
        EXPECT_NE(serverLog.find("accepted tcp:127.0.0.1:" + std::to_string(profile.http.port())), std::string::npos) << serverLog;
        EXPECT_EQ(profile.requests(), name == "connect" ? 2u : 1u);
    }
    if (name == "sigterm") {
        EXPECT_NE(profile.log().find("[tunnel] ended by signal 15; stopping"), std::string::npos) << profile.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TunnelEndToEndScenarioTest,
                         ::testing::Values(Scenario{"connect", "14.6", knownUser}, Scenario{"connect", "15.1", knownUser},
                                           Scenario{"quit", "14.6", knownUser}, Scenario{"sigterm", "14.6", knownUser},
                                           Scenario{"sighup", "15.1", knownUser}, Scenario{"sigint", "14.6", knownUser},
                                           Scenario{"application-killed", "14.6", knownUser},
                                           Scenario{"engine-killed", "14.6", knownUser},
                                           Scenario{"provider-killed", "15.1", knownUser},
                                           Scenario{"wrong-uid", "14.6", unknownUser}, Scenario{"node-down", "15.1", knownUser}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.name) +
                                                (std::string(info.param.systemVersion) == "15.1" ? "_sdk" : "_legacy");
                             for (char& c : name) if (c == '-') c = '_';
                             return name;
                         });

// A foreign program on the configured inbound port: the tunnel takes fresh ports of its own and
// says so, and the squatter is never reached.
TEST_F(TunnelEndToEndTest, ASquatterOnTheConfiguredPortIsNeverServedTheTunnelsTraffic) {
    const std::uint16_t inbound = freeLoopbackPortPair();
    FileDescriptor squatter(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(inbound + 1));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(squatter.get(), 8), 0);
    EXPECT_EQ(Profile::wait(profile.start("squatted", "14.6", knownUser, inbound)), 0) << profile.log();
    EXPECT_NE(profile.log().find("[tunnel] the inbound ports " + std::to_string(inbound) + " and " + std::to_string(inbound + 1) +
                                 " are taken; this tunnel listens on SOCKS5 127.0.0.1:"),
              std::string::npos)
        << profile.log();
    EXPECT_EQ(::accept(squatter.get(), nullptr, nullptr), -1) << "the squatter was served";
    EXPECT_EQ(profile.requests(), 1u);
    profile.expectNothingLeft(knownUser);
}

// Two profiles with the same configured port, connected at once: each request is served by the
// tunnel of its own profile, through the VMess server of its own.
TEST_F(TunnelEndToEndTest, TwoTunnelsAtOnceEachServeTheirOwnRequests) {
    Profile second;
    ASSERT_TRUE(second.vmess.running());
    ASSERT_TRUE(second.layOut().has_value());
    const std::uint16_t inbound = freeLoopbackPortPair();
    const pid_t first = profile.start("hold", "14.6", knownUser, inbound);
    const pid_t other = second.start("hold", "15.1", knownUser, inbound);
    const auto connected = [](const Profile& p) { return fs::exists(p.root / "markers" / "connected"); };
    ASSERT_TRUE(eventually([&] { return connected(profile) && connected(second); }, std::chrono::seconds(60)))
        << profile.log() << second.log();
    EXPECT_NE(profile.root.read("markers/connected"), second.root.read("markers/connected")) << "one port for both";
    for (const Profile* p : {&profile, &second}) p->root.write("markers/proceed", "");
    EXPECT_EQ(Profile::wait(first), 0) << profile.log();
    EXPECT_EQ(Profile::wait(other), 0) << second.log();
    for (const auto& [own, foreign] : {std::pair{&profile, &second}, std::pair{&second, &profile}}) {
        const std::string log = own->vmess.log();
        EXPECT_NE(log.find("accepted tcp:127.0.0.1:" + std::to_string(own->http.port())), std::string::npos) << log;
        EXPECT_EQ(log.find("accepted tcp:127.0.0.1:" + std::to_string(foreign->http.port())), std::string::npos) << log;
        EXPECT_EQ(own->requests(), 3u);
        own->expectNothingLeft(knownUser);
    }
}

// A process that is not the signed application gets nothing from a provider: this test program,
// outside any bundle, starts the provider itself.
TEST_F(TunnelEndToEndTest, ProviderRefusesAPeerThatIsNotTheApplication) {
    for (const char* provider : {"com.brenhold.norv.tunnel", "com.brenhold.norv.sdk-xray"}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const fs::path executable = fs::path(NORV_PROVIDER_BUNDLES_DIR) / (std::string(provider) + ".systemextension") /
                                    "Contents" / "MacOS" / provider;
        TemporaryFolder& root = profile.root;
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
    EXPECT_TRUE(enginesOfThisTest((profile.root / "run").string()).empty());
}

// A start written by a process that is not the application, before it becomes the signed
// application by exec (the kernel then names the application as the sender of those bytes), for
// a node of that process's choosing.
TEST_F(TunnelEndToEndTest, ProviderRefusesAStartWrittenBeforeTheWriterBecameTheApplication) {
    TemporaryFolder& root = profile.root;
    const fs::path& application = profile.application;
    V2RayVMessServer& vmess = profile.vmess;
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
