// The NORV program: the application whose window shows the web application, on GTK and
// WebKitGTK. Builds the Linux adapters, hands them to the application delegate and runs the
// GtkApplication's main loop (the GLib main context), the program's only main loop.
//
// One instance runs per user session: a second start hands its activation to the running one,
// which answers it as a reopen (the window comes back when none is on screen), and ends at once
// with status 0.
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "TunnelPorts.h"
#include "adapters/gtk/desktop/GioWorkspace.h"
#include "adapters/gtk/desktop/GtkAboutWindows.h"
#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/desktop/GtkInterfaceTheme.h"
#include "adapters/gtk/desktop/GtkSupportDialogs.h"
#include "adapters/gtk/desktop/IndicatorStatusBar.h"
#include "adapters/gtk/desktop/UnseenRunNotice.h"
#include "adapters/gtk/desktop/XdgEmailSharingServices.h"
#include "adapters/gtk/notify/LibnotifyUserNotifications.h"
#include "adapters/gtk/toolkit/GLibMainQueue.h"
#include "adapters/gtk/toolkit/GtkAlert.h"
#include "adapters/gtk/toolkit/GtkApplicationActivity.h"
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"
#include "adapters/gtk/toolkit/GtkViews.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/webkit/WebKitContentController.h"
#include "adapters/gtk/webkit/WebKitEngine.h"
#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/defaults/PlistUserDefaultsProvider.h"
#include "adapters/linux/httpmodule/ModuleHttpSessionFactory.h"
#include "adapters/linux/process/LinuxWorkspace.h"
#include "adapters/linux/signin/BrowserWebAuthenticationSessions.h"
#include "adapters/linux/signin/SchemeHandlerDesktopEntry.h"
#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/system/LinuxSystemInfo.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/SystemClock.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/xpc/UnixSocketXpc.h"
#include "foundation/DeploymentSettings.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/AppDelegate.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"

namespace {

using namespace norv;

// One identifier for the XDG folders, the user defaults and the GtkApplication. Changing it moves
// all three together.
constexpr const char* bundleIdentifier = "com.brenhold.norv";

// This desktop has no haptic hardware.
class NoHapticFeedback final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so that every log line reaches a reader of the output when it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    gtk_init(&argc, &argv);
    // The delegate gives the application the dark appearance as launching finishes; set before
    // the toolkit's settings exist, its theme is parsed once, dark, rather than once per variant.
    GtkDesktopApplication::presetAppearance(AppearanceName::darkAqua);

    auto folders = std::make_shared<XdgFolders>(XdgEnvironment::fromProcess(), std::string(bundleIdentifier));
    auto log = std::make_shared<StdoutLog>();
    auto userDefaults = std::make_shared<PlistUserDefaultsProvider>(
        folders->config().value_or(folders->temporary()) / "norv" / "preferences", bundleIdentifier, *log);
    auto windows = std::make_shared<GtkWindows>(userDefaults->standard());
    auto desktop = GtkDesktopApplication::create(bundleIdentifier, true, windows);
    // A second start hands over to the running NORV before it builds anything of its own.
    if (desktop->handOverToRunningInstance(argc, argv)) return 0;

    auto bundle = std::make_shared<LinuxBundle>();
    auto queue = std::make_shared<GLibMainQueue>();
    auto notificationCenter = std::make_shared<LocalNotificationCenter>(*queue);
    auto systemInfo = std::make_shared<LinuxSystemInfo>();
    TunnelEngine::install(systemInfo);

    const std::filesystem::path support = folders->applicationSupport().value_or(folders->temporary() / "norv");
    const std::filesystem::path caches = folders->caches().value_or(folders->temporary() / "norv-caches");
    auto engine = WebKitEngine::create(
        {bundle->bundlePath() / "Contents" / "Resources" / "WebExtensions", support / "WebKit", caches / "WebKit"});
    auto application = std::make_shared<GtkApplicationActivity>(notificationCenter, [desktop] { desktop->quit(); });
    auto alerts = std::make_shared<GtkAlerts>();
    auto workspace = std::make_shared<GioWorkspace>(std::make_shared<LinuxWorkspace>(), log);
    auto http = std::make_shared<ModuleHttpSessionFactory>(
        bundle->bundlePath() / "Contents" / "Resources" / "Modules" / "norv-http.so", folders->temporary(), log);
    auto userNotifications = std::make_shared<LibnotifyUserNotifications>("NORV");
    TunnelPorts tunnel = makeTunnelPorts(*folders, *bundle, queue, notificationCenter, log);
    SystemExtension::install({tunnel.systemExtensions, log, bundle, alerts, windows, workspace});
    CmsCodeSigning codeSigning{std::filesystem::path(DeploymentSettings::codeSigningTrustedRoots),
                               std::filesystem::path(DeploymentSettings::codeSigningNotaryRoots)};
    auto xpc = std::make_shared<UnixSocketXpc>(bundle->bundlePath(), codeSigning);

    // Sign-in: Google in the default browser, its callback scheme handled by this program; Apple
    // in a window of our own. GtkApplication's "open" hands callback URLs to `authSessions`.
    auto authSessions = BrowserWebAuthenticationSessions::create(workspace, queue, log);
    auto nativeAuth = NativeAuth::create({queue, bundle, http, authSessions, windows, engine, workspace, nullptr, {}, {}});
    const XdgEnvironment xdg = XdgEnvironment::fromProcess();
    const std::filesystem::path dataHome = xdg.dataHome && std::filesystem::path(*xdg.dataHome).is_absolute()
                                               ? std::filesystem::path(*xdg.dataHome)
                                               : folders->home() / ".local" / "share";
    if (auto google = NativeAuth::googleClient(bundle->infoString(NativeAuth::googleClientIDKey),
                                               DeploymentSettings::googleClientIDDomain);
        google && folders->config()) {
        if (auto failure = SchemeHandlerDesktopEntry::install(bundle->executablePath(), google->callbackScheme, dataHome,
                                                              *folders->config())) {
            log->line("[auth] the sign-in callback handler was not installed: " + *failure);
        }
    }

    WebViewController::Ports web{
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
        userNotifications,
        tunnel.darwinNotify,
        SystemExtension::shared(),
        nativeAuth,
    };
    UpdateController::Ports updates{queue,   std::make_shared<SystemClock>(), log,     userDefaults, folders,
                                    bundle,  systemInfo,                      notificationCenter, alerts,
                                    windows, application,                     http,    xpc};
    AboutPanel::Ports about{queue,
                            log,
                            bundle,
                            userDefaults->standard(),
                            systemInfo,
                            std::make_shared<GtkInterfaceTheme>(),
                            std::make_shared<GtkAboutWindows>(bundle->bundlePath() / "Contents" / "Resources"),
                            std::make_shared<GtkSupportDialogs>(),
                            std::make_shared<XdgEmailSharingServices>(log),
                            workspace,
                            http,
                            "",
                            ""};
    auto statusBar = std::make_shared<IndicatorStatusBar>("norv", caches / "status-icons", true, log);

    static std::shared_ptr<AppDelegate> delegate;  // the one delegate, alive until the process ends
    delegate = AppDelegate::create({queue, log, userDefaults, application, desktop, windows, statusBar,
                                    userNotifications, SystemExtension::shared(), web, updates, about,
                                    g_get_prgname() ? g_get_prgname() : "NORV"});
    desktop->setDelegate(delegate);
    desktop->setOpenHandler([weak = std::weak_ptr<BrowserWebAuthenticationSessions>(authSessions)](const std::string& url) {
        if (auto sessions = weak.lock()) sessions->deliverCallback(url);
    });
    // The application is active while one of its windows is (the main window, the About panel,
    // a dialog); each window is followed once it joins the application.
    application->followWindowsOf(desktop->gtkApplication());

    // Without a tray, a window closed while the tunnel is up would leave no trace of NORV.
    const std::weak_ptr<AppDelegate> weakDelegate = delegate;
    auto unseenRunNotice = UnseenRunNotice::create(
        desktop->gtkApplication(),
        {[weakDelegate] {
             auto shown = weakDelegate.lock();
             if (!shown || !shown->windowController()) return false;
             auto vpn = shown->windowController()->webViewController()->vpn();
             return vpn && vpn->state() != VPNManager::State::disconnected;
         },
         [weakBar = std::weak_ptr<IndicatorStatusBar>(statusBar)] {
             auto bar = weakBar.lock();
             return bar && bar->anyItemShown();
         },
         [weakDelegate] {
             auto shown = weakDelegate.lock();
             return shown && shown->isQuitting();
         }},
        userNotifications);

    const int status = desktop->run(argc, argv);
    return status;
}
