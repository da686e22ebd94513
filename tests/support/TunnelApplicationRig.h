// The application's side of the tunnel on the real Linux adapters, for tests and benchmarks that
// run from inside a sealed NORV.app (the provider admits nothing else): the VPN manager with its
// extension gate, the network extension, the user defaults and the notification folder, all from
// the process's XDG folders; and laying out such a bundle around a link to the running program.
//
// Header-only: the support library links before the adapters and the tunnel library.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "adapters/linux/networkextension/LinuxNetworkExtension.h"
#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/system/LinuxSystemInfo.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"
#include "foundation/Base64.h"
#include "foundation/DeploymentSettings.h"
#include "platform/LocalNotificationCenter.h"
#include "support/FakeAlerts.h"
#include "support/FakeUserNotifications.h"
#include "support/FakeWindows.h"
#include "support/FakeWorkspace.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"
#include "tunnel/VPNManager.h"
#include "tunnel_config/XConstant.h"

namespace norv {

class TunnelApplicationRig {
public:
    using Json = nlohmann::json;

    TunnelApplicationRig() {
        namespace fs = std::filesystem;
        const XdgFolders folders(XdgEnvironment::fromProcess());
        const fs::path preferences = *folders.config() / "norv" / "preferences";
        const fs::path installFolder = LinuxSystemExtensions::defaultInstallFolder().value();
        defaults = std::make_shared<PlistUserDefaultsProvider>(preferences, "com.brenhold.norv", *log);
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<LinuxSystemInfo>());
        auto codeSigning = std::make_shared<CmsCodeSigning>(fs::path(DeploymentSettings::codeSigningTrustedRoots),
                                                            fs::path(DeploymentSettings::codeSigningNotaryRoots));
        systemExtensions = std::make_shared<LinuxSystemExtensions>(LinuxSystemExtensions::Environment{
            queue, codeSigning, bundle->bundlePath(), installFolder, ApplicationsFolder::current()});
        networkExtension = std::make_shared<LinuxNetworkExtension>(LinuxTunnelConnection::Environment{
            queue, notificationCenter, std::make_shared<VPNPreferencesFile>(preferences / "vpn-configurations.plist", log),
            [extensions = systemExtensions](std::string_view identifier) { return extensions->checkedExecutable(identifier); }});
        gate = SystemExtension::create({systemExtensions, log, bundle, std::make_shared<FakeAlerts>(),
                                        std::make_shared<FakeWindows>(), std::make_shared<FakeWorkspace>()});
        vpn = VPNManager::create({queue, log, networkExtension, notificationCenter, defaults, notifications,
                                  std::make_shared<SocketFolderDarwinNotify>(*SocketFolderDarwinNotify::defaultFolder()), gate});
    }
    ~TunnelApplicationRig() {
        vpn.reset();
        gate.reset();
        networkExtension.reset();
        TunnelEngine::resetForTesting();
    }
    TunnelApplicationRig(const TunnelApplicationRig&) = delete;
    TunnelApplicationRig& operator=(const TunnelApplicationRig&) = delete;

    // Runs the main queue until the condition holds; false when the limit passes first.
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool met = false;
        // Each tick, 5 ms apart, tests the condition before the deadline, so a condition that
        // becomes true on a late tick still counts, and a limit of zero still gets one test. The
        // check runs on the queue itself, so a job that blocks the queue also delays the timeout.
        auto timer = queue->scheduleTimer(Seconds(0.005), true, Seconds(0), [&] {
            met = condition();
            if (met || std::chrono::steady_clock::now() > deadline) queue->stop();
        });
        queue->run();
        // The timer's closure refers to this function's locals, so it must not fire once they are
        // gone.
        timer->invalidate();
        return met;
    }

    std::shared_ptr<UserDefaults> group() { return defaults->suite(XConstant::suiteName); }

    // The tunnel side's inbound port: SOCKS5 there, HTTP on the next port.
    void setInboundPort(std::uint16_t port) {
        // Replaces the whole network setting, not just the port: a test that wants another value
        // for the icon or IPv6 must write it after this call. Port 65535 leaves no next port for
        // HTTP.
        const std::string network = Json{{"hideVPNIcon", false}, {"ipv6Enabled", true}, {"inboundPort", port}}.dump();
        group()->setData(XConstant::network, Bytes(network.begin(), network.end()));
    }

    // The page's credential for a VMess server on 127.0.0.1, in the form the engine in use reads.
    static Json credentials(const std::string& uid, std::uint16_t port) {
        if (TunnelEngine::current() == TunnelEngine::legacy) {
            // 127.0.0.1, the port big-endian, transport code 7 (TCP).
            const Bytes payload{127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xff), 7};
            return Json{{"uid", uid}, {"payload", Base64::encode(payload)}};
        }
        // `Json::array` is spelled out because bare braces around a single element do not reliably
        // give a one-element array in nlohmann's library.
        const Json node{{"metadata", Json::array({Json{{"port", port}, {"proxy_protocol", 2}, {"transport_protocol", 7},
                                                       {"transport_security", 1}}})}};
        const std::string data = node.dump();
        // The address travels in the open under `addrs`, while the port is only inside the Base64
        // text of the node under `data`.
        return Json{{"protocol", "V2RAY"},
                    {"uid", uid},
                    {"connection_handshake",
                     {{"response", {{"addrs", Json::array({"127.0.0.1"})}, {"data", Base64::encode(Bytes(data.begin(), data.end()))}}}}}};
    }

    // Initialisers run in the order of declaration, and the notification centre is built from
    // `*queue`, so the queue must stay above it.
    std::shared_ptr<RunLoopMainQueue> queue = std::make_shared<RunLoopMainQueue>();
    std::shared_ptr<StdoutLog> log = std::make_shared<StdoutLog>();
    std::shared_ptr<LocalNotificationCenter> notificationCenter = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<const LinuxBundle> bundle = std::make_shared<LinuxBundle>();
    std::shared_ptr<FakeUserNotifications> notifications = std::make_shared<FakeUserNotifications>();
    // This pointer and the four after it stay empty until the constructor body fills them, in the
    // order they are declared.
    std::shared_ptr<PlistUserDefaultsProvider> defaults;
    std::shared_ptr<LinuxSystemExtensions> systemExtensions;
    std::shared_ptr<LinuxNetworkExtension> networkExtension;
    std::shared_ptr<SystemExtension> gate;
    std::shared_ptr<VPNManager> vpn;
};

// The environment of an application child whose folders are under `root` (home, config, data,
// run, Applications), on the system version `systemVersion`, with GSettings on `settingsBackend`.
inline std::vector<std::string> applicationEnvironment(const std::filesystem::path& root, const std::string& systemVersion,
                                                       const std::string& settingsBackend) {
    return {"HOME=" + (root / "home").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "GSETTINGS_BACKEND=" + settingsBackend,
            std::string(ApplicationsFolder::overrideVariable) + "=" + (root / "Applications").string(),
            std::string(LinuxSystemInfo::overrideVariable) + "=" + systemVersion};
}

// NORV.app at `application`: its executable a link to the running program, the built providers
// nested in Contents/Library/SystemExtensions, sealed with the identity in the two PEM files.
inline Expected<void, std::string> layOutSealedApplication(const std::filesystem::path& application,
                                                           const std::filesystem::path& providerBundles,
                                                           const std::filesystem::path& keyFile,
                                                           const std::filesystem::path& certificatesFile) {
    namespace fs = std::filesystem;
    const fs::path contents = application / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Library" / "SystemExtensions");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before sealing reads the bundle.
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.brenhold.norv</string>"
           "<key>CFBundleExecutable</key><string>NORV</string>"
           "<key>CFBundleShortVersionString</key><string>1.0.0</string>"
           "<key>CFBundleVersion</key><string>1.0.0</string></dict></plist>";
    std::error_code linked;
    // The link of /proc is read first because a hard link to it would not reach the program. The
    // error code keeps a failure, such as a target on another file system, from throwing, and the
    // copy below takes over. If the target already exists the copy throws, so `application` should
    // be a fresh folder.
    fs::create_hard_link(fs::read_symlink("/proc/self/exe"), contents / "MacOS" / "NORV", linked);
    if (linked) fs::copy_file(fs::read_symlink("/proc/self/exe"), contents / "MacOS" / "NORV");
    // Each provider is expected under its identifier, for example
    // com.brenhold.norv.tunnel.systemextension in `providerBundles`. A missing one throws a
    // filesystem error; only signing failures come back as the returned text.
    for (const char* provider : {"com.brenhold.norv.tunnel", "com.brenhold.norv.sdk-xray"}) {
        const std::string name = std::string(provider) + ".systemextension";
        fs::copy(providerBundles / name, contents / "Library" / "SystemExtensions" / name, fs::copy_options::recursive);
    }
    auto identity = CodeSigningIdentity::load(keyFile, certificatesFile);
    if (!identity) return unexpected(identity.error());
    // Sealing is the last step, once the executable, Info.plist and the nested providers are all
    // in place.
    return CodeSealer::seal(application, "com.brenhold.norv", &*identity, 0);
}

}  // namespace norv
