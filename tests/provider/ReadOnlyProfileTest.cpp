// A profile that cannot be written (a read-only home, as on a locked-down or full disk) still
// connects once the extension and the tunnel configuration were installed by an earlier launch:
// nothing on the connect road needs to write what is already there.
//
// As in the end-to-end cases, the application is this program run from inside a sealed NORV.app
// (the disabled test below); the second launch runs in a mount namespace where the profile's
// folders are mounted read-only. Only the runtime folder stays writable, as it is a tmpfs of its
// own on a desktop.
#include <cstdlib>
#include <string>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "adapters/linux/process/ProcessSpawn.h"
#include "support/ReadOnlyFolders.h"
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

// Only the launches of the test below run this, from inside the sealed application bundle.
TEST(ReadOnlyProfileChild, DISABLED_Run) {
    TunnelApplicationRig app;
    if (environment("NORV_PROFILE_FIRST_LAUNCH") == "1") {
        app.setInboundPort(static_cast<std::uint16_t>(std::stoi(environment("NORV_PROFILE_INBOUND_PORT"))));
    }
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->manager() != nullptr; }));
    app.gate->refreshIfInstalled();
    const auto vmessPort = static_cast<std::uint16_t>(std::stoi(environment("NORV_PROFILE_VMESS_PORT")));
    const TunnelApplicationRig::Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"address", "127.0.0.1"}};
    app.vpn->connect(TunnelApplicationRig::credentials(userId, vmessPort), server, "destination-1", std::nullopt);
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::connected; }))
        << "state " << VPNManager::rawValue(app.vpn->state()) << " error " << app.vpn->lastError().value_or("-");
    app.vpn->disconnect();
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
}

namespace {

TEST(ReadOnlyProfileTest, AProfileThatCannotBeWrittenConnectsWithWhatAnEarlierLaunchInstalled) {
    TemporaryFolder root;
    for (const char* folder : {"Applications", "home", "config", "data", "run"}) fs::create_directories(root / folder);
    fs::permissions(root / "run", fs::perms::owner_all);
    const fs::path application = root / "Applications" / "NORV.app";
    auto laidOut = layOutSealedApplication(application, NORV_PROVIDER_BUNDLES_DIR, NORV_CODESIGN_KEY_FILE,
                                           NORV_CODESIGN_CERTIFICATES_FILE);
    ASSERT_TRUE(laidOut.has_value()) << laidOut.error();
    V2RayVMessServer vmess{userId};
    ASSERT_TRUE(vmess.running()) << vmess.log();

    const std::string inboundPort = std::to_string(freeLoopbackPortPair());
    const auto launch = [&](const std::string& logName, bool first) {
        const fs::path executable = application / "Contents" / "MacOS" / "NORV";
        const int out = ::open((root / "run" / logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.standardError = out;
        options.environment = {"HOME=" + (root / "home").string(),
                               "XDG_CONFIG_HOME=" + (root / "config").string(),
                               "XDG_DATA_HOME=" + (root / "data").string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string(),
                               "GSETTINGS_BACKEND=memory",
                               std::string(ApplicationsFolder::overrideVariable) + "=" + (root / "Applications").string(),
                               std::string(LinuxSystemInfo::overrideVariable) + "=14.6",
                               std::string("NORV_PROFILE_FIRST_LAUNCH=") + (first ? "1" : "0"),
                               "NORV_PROFILE_INBOUND_PORT=" + inboundPort,
                               "NORV_PROFILE_VMESS_PORT=" + std::to_string(vmess.port())};
        const auto child = spawnProcess(executable,
                                        {executable.string(), "--gtest_filter=ReadOnlyProfileChild.DISABLED_Run",
                                         "--gtest_also_run_disabled_tests"},
                                        options);
        ::close(out);
        return child ? waitForChild(*child) : -1;
    };

    ASSERT_EQ(launch("first.log", true), 0) << root.read("run/first.log");
    const auto second = withReadOnlyFolders({root / "Applications", root / "home", root / "config", root / "data"},
                                            [&] { return std::to_string(launch("second.log", false)); });
    if (!second) GTEST_SKIP() << "no read-only file system can be had here";
    const std::string log = root.read("run/second.log");
    EXPECT_EQ(*second, "0") << log;
    EXPECT_NE(log.find("[sysext] active"), std::string::npos) << log;
    EXPECT_EQ(log.find("[sysext] replacing"), std::string::npos) << log;
    EXPECT_NE(log.find("[VPN] state=connected"), std::string::npos) << log;
}

}  // namespace
}  // namespace norv
