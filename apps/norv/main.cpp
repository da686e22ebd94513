// The NORV program: the application whose window shows the web application, on GTK and
// WebKitGTK. Builds the Linux adapters, hands them to the shell and runs the GLib main loop, the
// program's only main loop.
//
// Until the application delegate exists, this entry does its launch work itself, in its order:
// the dark appearance, the extension gate's refresh, the main window controller (whose web view
// starts the first load), the window shown in front. There is no main menu, status item, update
// controller or About panel yet. Because nothing could bring a closed window back, closing the
// main window quits as the quit command does: the VPN is asked to disconnect and the program ends
// once it reports disconnected, at the latest 3 seconds later.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "TunnelPorts.h"
#include "adapters/gtk/notify/LibnotifyUserNotifications.h"
#include "adapters/gtk/toolkit/GLibMainQueue.h"
#include "adapters/gtk/toolkit/GtkAlert.h"
#include "adapters/gtk/toolkit/GtkApplicationActivity.h"
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"
#include "adapters/gtk/toolkit/GtkViews.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/webkit/WebKitContentController.h"
#include "adapters/gtk/webkit/WebKitEngine.h"
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/process/LinuxWorkspace.h"
#include "adapters/linux/signin/BrowserWebAuthenticationSessions.h"
#include "adapters/linux/signin/SchemeHandlerDesktopEntry.h"
#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/system/LinuxSystemInfo.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/XdgFolders.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/WebWindowController.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"

namespace {

using namespace norv;

constexpr const char* bundleIdentifier = "com.brenhold.norv";

// This desktop has no haptic hardware.
class NoHapticFeedback final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

// Stands in for the application delegate's window-close answer and its quit command.
class QuitOnClose final : public WindowDelegate {
public:
    QuitOnClose(std::shared_ptr<MainQueue> queue, std::weak_ptr<VPNManager> vpn) : queue_(std::move(queue)), vpn_(std::move(vpn)) {}

    void windowWillClose(Window&) override {
        auto vpn = vpn_.lock();
        if (!vpn || vpn->state() == VPNManager::State::disconnected) {
            gtk_main_quit();
            return;
        }
        vpn->disconnect();
        const Seconds deadline = queue_->now() + Seconds(3);
        timer_ = queue_->scheduleTimer(Seconds(0.1), true, Seconds(0), [this, deadline] {
            auto vpn = vpn_.lock();
            if (vpn && vpn->state() != VPNManager::State::disconnected && queue_->now() < deadline) return;
            timer_->invalidate();
            gtk_main_quit();
        });
    }

private:
    std::shared_ptr<MainQueue> queue_;
    std::weak_ptr<VPNManager> vpn_;
    std::shared_ptr<Timer> timer_;
};

}  // namespace

int main() {
    // Line by line, so that every log line reaches a reader of the output when it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    gtk_init(nullptr, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    auto bundle = std::make_shared<const LinuxBundle>();
    const XdgFolders folders(XdgEnvironment::fromProcess(), std::string(bundleIdentifier));
    auto log = std::make_shared<StdoutLog>();
    auto queue = std::make_shared<GLibMainQueue>();
    auto notificationCenter = std::make_shared<LocalNotificationCenter>(*queue);
    auto userDefaults = std::make_shared<PlistUserDefaultsProvider>(
        folders.config().value_or(folders.temporary()) / "norv" / "preferences", bundleIdentifier, *log);
    TunnelEngine::install(std::make_shared<LinuxSystemInfo>());

    const std::filesystem::path support = folders.applicationSupport().value_or(folders.temporary() / "norv");
    const std::filesystem::path caches = folders.caches().value_or(folders.temporary() / "norv-caches");
    auto engine = WebKitEngine::create(
        {bundle->bundlePath() / "Contents" / "Resources" / "WebExtensions", support / "WebKit", caches / "WebKit"});
    auto application = std::make_shared<GtkApplicationActivity>(notificationCenter, [] { gtk_main_quit(); });
    auto alerts = std::make_shared<GtkAlerts>();
    auto windows = std::make_shared<GtkWindows>(userDefaults->standard());
    auto workspace = std::make_shared<LinuxWorkspace>();
    TunnelPorts tunnel = makeTunnelPorts(folders, *bundle, queue, notificationCenter);
    auto systemExtension = SystemExtension::create({tunnel.systemExtensions, log, bundle, alerts, windows, workspace});
    systemExtension->refreshIfInstalled();

    // Sign-in: Google in the default browser, its callback scheme handled by this program; Apple
    // in a window of our own. GtkApplication's "open" hands callback URLs to `authSessions`.
    auto http = std::make_shared<CurlHttpSessionFactory>(folders.temporary());
    auto authSessions = BrowserWebAuthenticationSessions::create(workspace, queue, log);
    auto nativeAuth = NativeAuth::create({queue, bundle, http, authSessions, windows, engine, workspace, nullptr, {}, {}});
    const XdgEnvironment xdg = XdgEnvironment::fromProcess();
    const std::filesystem::path dataHome = xdg.dataHome && std::filesystem::path(*xdg.dataHome).is_absolute()
                                               ? std::filesystem::path(*xdg.dataHome)
                                               : folders.home() / ".local" / "share";
    if (auto google = NativeAuth::googleClient(bundle->infoString(NativeAuth::googleClientIDKey),
                                               DeploymentSettings::googleClientIDDomain);
        google && folders.config()) {
        if (auto failure = SchemeHandlerDesktopEntry::install(bundle->executablePath(), google->callbackScheme, dataHome,
                                                              *folders.config())) {
            log->line("[auth] the sign-in callback handler was not installed: " + *failure);
        }
    }

    WebViewController::Ports ports{
        queue,
        log,
        userDefaults,
        notificationCenter,
        application,
        alerts,
        workspace,
        std::make_shared<GtkViews>(),
        engine,
        std::make_shared<GtkPopUpMenus>(),
        http,
        bundle,
        std::make_shared<NoHapticFeedback>(),
        engine->makeUserContentController(),
        tunnel.networkExtension,
        LibnotifyUserNotifications::create(queue, "NORV"),
        tunnel.darwinNotify,
        systemExtension,
        nativeAuth,
    };
    auto windowController = WebWindowController::create(windows, ports);
    auto closing = std::make_shared<QuitOnClose>(queue, windowController->webViewController()->vpn());
    windowController->window()->setDelegate(closing);
    if (GtkWindow* window = GtkWindows::gtkWindowOf(*windowController->window())) application->follow(window);
    windowController->showWindow();

    gtk_main();

    windowController.reset();
    systemExtension.reset();
    return 0;
}
