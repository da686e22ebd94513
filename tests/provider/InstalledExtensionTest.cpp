// Launches of the application over one profile, with the extension that the first launch
// installed: a profile that cannot be written (a read-only home, as on a locked-down or full disk)
// still connects, as nothing on the connect road writes what is already there; and a copy changed
// after its installation is refused at the start with a line that says so, and installed afresh
// at the next launch's activation.
//
// As in the end-to-end cases, the application is this program run from inside a sealed NORV.app
// (the disabled test below). A read-only launch runs in a mount namespace where the profile's
// folders are mounted read-only; only the runtime folder stays writable, as it is a tmpfs of its
// own on a desktop.
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "adapters/linux/process/ProcessSpawn.h"
#include "support/ReadOnlyFolders.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/TunnelApplicationRig.h"
#include "support/V2RayVMessServer.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

constexpr const char* userId = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// Only the launches of the tests below run this, from inside the sealed application bundle:
// "first" sets the tunnel's inbound port, then each connects and disconnects; "change" then
// changes the installed provider and connects again, which must be refused.
TEST(InstalledExtensionChild, DISABLED_Run) {
    const std::string scenario = environment("NORV_PROFILE_SCENARIO");
    TunnelApplicationRig app;
    if (scenario == "first") {
        app.setInboundPort(static_cast<std::uint16_t>(std::stoi(environment("NORV_PROFILE_INBOUND_PORT"))));
    }
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->manager() != nullptr; }));
    app.gate->refreshIfInstalled();
    const auto vmessPort = static_cast<std::uint16_t>(std::stoi(environment("NORV_PROFILE_VMESS_PORT")));
    const TunnelApplicationRig::Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"address", "127.0.0.1"}};
    const auto connect = [&] {
        app.vpn->connect(TunnelApplicationRig::credentials(userId, vmessPort), server, "destination-1", std::nullopt);
    };
    connect();
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::connected; }))
        << "state " << VPNManager::rawValue(app.vpn->state()) << " error " << app.vpn->lastError().value_or("-");
    app.vpn->disconnect();
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
    if (scenario != "change") return;

    // Another file in the installed executable's place, one byte longer than the sealed one.
    const fs::path executable =
        LinuxSystemExtensions::installedCopy(*LinuxSystemExtensions::defaultInstallFolder(), SystemExtension::identifier()) /
        "Contents" / "MacOS" / SystemExtension::identifier();
    fs::copy_file(executable, executable.string() + ".changed");
    std::ofstream(executable.string() + ".changed", std::ios::app) << '\0';
    fs::rename(executable.string() + ".changed", executable);
    connect();
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->lastError().has_value(); }));
    EXPECT_EQ(app.vpn->state(), VPNManager::State::disconnected);
    const std::string error = *app.vpn->lastError();
    EXPECT_EQ(error.rfind("start: The installed extension ", 0), 0u) << error;
    EXPECT_NE(error.find("is not started, as it does not hold to its seal; it is installed afresh at the next activation."),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("(OSSystemExtensionErrorDomain 8)"), std::string::npos) << error;
}

namespace {

class InstalledExtensionTest : public ::testing::Test {
protected:
    InstalledExtensionTest() {
        for (const char* folder : {"Applications", "home", "config", "data", "run"}) fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all);
    }

    void SetUp() override {
        auto laidOut = layOutSealedApplication(application, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE,
                                               NORV_CODESIGN_CERTIFICATES_FILE);
        ASSERT_TRUE(laidOut.has_value()) << laidOut.error();
        ASSERT_TRUE(vmess.running()) << vmess.log();
    }

    // One launch of the application; its exit status. Its output lands in run/<scenario>.log.
    int launch(const std::string& scenario) {
        const fs::path executable = application / "Contents" / "MacOS" / "NORV";
        const int out = ::open((root / "run" / (scenario + ".log")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.standardError = out;
        options.environment = applicationEnvironment(root.path(), "14.6", "memory");
        options.environment.insert(options.environment.end(),
                                   {"NORV_PROFILE_SCENARIO=" + scenario, "NORV_PROFILE_INBOUND_PORT=" + inboundPort,
                                    "NORV_PROFILE_VMESS_PORT=" + std::to_string(vmess.port()),
                                    "NORV_TUNNEL_PROBE_URL=" + probeSite.url("/probe")});
        const auto child = spawnProcess(executable,
                                        {executable.string(), "--gtest_filter=InstalledExtensionChild.DISABLED_Run",
                                         "--gtest_also_run_disabled_tests"},
                                        options);
        ::close(out);
        return child ? waitForChild(*child) : -1;
    }
    std::string log(const std::string& scenario) const { return root.read("run/" + scenario + ".log"); }

    TemporaryFolder root;
    fs::path application = root / "Applications" / "NORV.app";
    V2RayVMessServer vmess{userId};
    // What the tunnel's node probe reaches through the tunnel before it reports connected.
    LoopbackHttpServer probeSite{[](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::text(204, ""); }};
    std::string inboundPort = std::to_string(freeLoopbackPortPair());
};

TEST_F(InstalledExtensionTest, AProfileThatCannotBeWrittenConnectsWithWhatAnEarlierLaunchInstalled) {
    ASSERT_EQ(launch("first"), 0) << log("first");
    const auto status = withReadOnlyFolders({root / "Applications", root / "home", root / "config", root / "data"},
                                            [&] { return std::to_string(launch("read-only")); });
    if (!status) GTEST_SKIP() << "no read-only file system can be had here";
    const std::string text = log("read-only");
    EXPECT_EQ(*status, "0") << text;
    EXPECT_NE(text.find("[sysext] active"), std::string::npos) << text;
    EXPECT_EQ(text.find("[sysext] replacing"), std::string::npos) << text;
    EXPECT_NE(text.find("[VPN] state=connected"), std::string::npos) << text;
}

TEST_F(InstalledExtensionTest, ACopyChangedAfterItsInstallationIsRefusedAndInstalledAfreshAtTheNextLaunch) {
    ASSERT_EQ(launch("first"), 0) << log("first");
    ASSERT_EQ(launch("change"), 0) << log("change");
    EXPECT_NE(log("change").find("[VPN] error: start: The installed extension "), std::string::npos) << log("change");
    ASSERT_EQ(launch("again"), 0) << log("again");
    EXPECT_NE(log("again").find("[sysext] replacing 1.0.0 (1.0.0) with 1.0.0 (1.0.0)"), std::string::npos) << log("again");
}

}  // namespace
}  // namespace norv
