// The application delegate's launch on the real GTK adapters: the GTK application with its
// menu bar, windows, views and a WebKitGTK web view, and the tray item; the VPN side and the
// update client on test doubles, and the delegate's time on the virtual queue.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DesktopTestSupport.h"
#include "adapters/gtk/KeepingStatusBar.h"
#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/desktop/IndicatorStatusBar.h"
#include "adapters/gtk/toolkit/GtkAlert.h"
#include "adapters/gtk/toolkit/GtkAppWindow.h"
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"
#include "adapters/gtk/toolkit/GtkViews.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/webkit/WebKitContentController.h"
#include "adapters/gtk/webkit/WebKitEngine.h"
#include "foundation/Base64.h"
#include "shell/AboutPanelRig.h"
#include "shell/AppDelegate.h"
#include "support/FakeApplication.h"
#include "support/FakeFolders.h"
#include "support/FakeXpc.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/VPNManagerTestRig.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

// Fills the haptics port of the web view controller and ignores every request.
class NoHaptics final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

// SetUp carries the launch through to a mapped main window, so each test body starts with a
// running application and a VPN that has not been connected.
class AppLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, but TearDown still does,
        // with the pointers set below still null.
        if (!gtkReady()) GTEST_SKIP() << "no display";
        EnvironmentStore::setCurrent(*rig.userDefaults->standard(),
                                     AppEnvironment::custom(*Url::parse("http://127.0.0.1:" + std::to_string(page.port()) + "/")));
        // Has to precede about.ports() below, so that the about panel runs on the same virtual
        // queue as the rest.
        about.queue = rig.queue;
        windows = std::make_shared<GtkWindows>(rig.userDefaults->standard());
        desktop = GtkDesktopApplication::create("com.brenhold.norv.launchtest", false, windows);
        // Registering emits GApplication's startup signal without entering its main loop; the test
        // turns the loop itself.
        ASSERT_TRUE(g_application_register(G_APPLICATION(desktop->gtkApplication()), nullptr, nullptr));
        // The web data and cache go under this test's temporary folder, apart from those of other
        // tests.
        engine = WebKitEngine::create({folder.path() / "no-extension", folder.path() / "webkit-data", folder.path() / "webkit-cache"});

        // These values are matched to the port fields by position, so a change to the order of the
        // fields has to be followed here.
        WebViewController::Ports web{rig.queue,      rig.log,        rig.userDefaults,  rig.notificationCenter,
                                     application,    std::make_shared<GtkAlerts>(), rig.workspace, std::make_shared<GtkViews>(),
                                     engine,         std::make_shared<GtkPopUpMenus>(), http,       rig.bundle,
                                     std::make_shared<NoHaptics>(), engine->makeUserContentController(),
                                     rig.networkExtension, rig.userNotifications, rig.darwinNotify, rig.systemExtension,
                                     nullptr};  // no sign-in in this test
        UpdateController::Ports updates{rig.queue, clock, rig.log, rig.userDefaults, folders, rig.bundle,
                                        std::make_shared<FakeSystemInfo>(), rig.notificationCenter, rig.alerts,
                                        windows,   application, http, std::make_shared<FakeXpc>()};
        delegate = AppDelegate::create({rig.queue, rig.log, rig.userDefaults, application, desktop, windows, statusBar,
                                        rig.userNotifications, rig.systemExtension, web, updates, about.ports(), "NORV"});
        // The delegate must be in place before the activation on the next line, which is what
        // launches it.
        desktop->setDelegate(delegate);
        desktop->activated();  // the first activation finishes launching
        rig.settle();
        // vpn() follows the window controller and the web view controller without null checks, so
        // it is called only after the launch. The rig then shares the delegate's own manager.
        rig.vpn = vpn();
        // A window is mapped only after the main loop has turned, so this waits for it; key
        // presses and screenshots in the tests need a window that is really shown.
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(mainWindow())); }));
        settle();
    }
    void TearDown() override {
        // Null when SetUp skipped or failed early. The delegate goes before the rig's reference to
        // its manager, and the last settle handles what their end leaves in the loop.
        if (delegate) delegate.reset();
        rig.vpn.reset();
        settle();
    }

    std::shared_ptr<VPNManager> vpn() const { return delegate->windowController()->webViewController()->vpn(); }
    GtkWindow* mainWindow() const { return GtkWindows::gtkWindowOf(*delegate->windowController()->window()); }

    // Takes the VPN to connected in the order the steps depend on: extension active, connection
    // asked for, then the system's status reports. It checks nothing itself, so the caller asserts
    // the state.
    void connect() {
        rig.systemExtension->ensureActive([] {}, [](const SystemExtension::Outcome&) {});
        rig.activateExtension();
        // The inner braces make "metadata" an array of one object. The whole is dumped to text and
        // Base64-encoded below, because "data" carries it as a string inside the handshake.
        nlohmann::json nodeData = {{"metadata", {{{"port", 443}, {"proxy_protocol", 2}, {"transport_protocol", 8}, {"transport_security", 2}}}}};
        nlohmann::json credential = {{"protocol", "V2RAY"}, {"uid", "user-id"},
                                     {"connection_handshake", {{"response", {{"addrs", {"node.example.net"}},
                                                                              {"data", Base64::encode(asBytes(nodeData.dump()))}}}}}};
        nlohmann::json server = {{"protocol", "V2RAY"}, {"city", "Tokyo"}, {"code", "JP"}, {"address", "203.0.113.7"}, {"name", "Tokyo 1"}};
        vpn()->connect(credential, server, std::string("dest-1"), std::nullopt);
        // Lets the work queued by connect run before the first status report arrives.
        rig.settle();
        rig.report(VPNStatus::connecting);
        rig.report(VPNStatus::connected);
    }

    TemporaryFolder folder;
    LoopbackHttpServer page{[](const LoopbackHttpServer::Request&) {
        auto response = LoopbackHttpServer::Response::text(
            200, "<!doctype html><body style=\"background:#1c1c1e;color:#eee;font-family:sans-serif\"><h1>NORV</h1>"
                 "<p>The web application's page.</p></body>");
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        return response;
    }};
    // Members are built in the order of declaration and destroyed in reverse. The initialisers
    // below read rig, folders and folder, so these must stay above the members that use them.
    VPNManagerTestRig rig;
    AboutPanelRig about;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folders->temporary());
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(rig.notificationCenter.get(), true);
    // The wrapper keeps the item that the delegate asks for, which the tests read through made.
    std::shared_ptr<KeepingStatusBar> statusBar =
        std::make_shared<KeepingStatusBar>(std::make_shared<IndicatorStatusBar>("norv-launch-test", folder.path() / "icons"));
    std::shared_ptr<GtkWindows> windows;
    std::shared_ptr<GtkDesktopApplication> desktop;
    std::shared_ptr<WebKitEngine> engine;
    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppLaunch, ShowsTheWindowWithItsMenuBarAndTheTrayItemThenQuitsThroughTheDisconnect) {
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(mainWindow())));
    GtkWidget* bar = GtkDesktopApplication::menuBarOf(mainWindow());
    ASSERT_TRUE(bar);
    EXPECT_TRUE(gtk_widget_get_mapped(bar));
    // Its own title bar only where a compositor repaints it; then the menus sit in it.
    GtkWidget* titlebar = gtk_window_get_titlebar(mainWindow());
    // Both outcomes pass, with or without a title bar of its own, as long as the window agrees
    // with drawsOwnTitlebar for the display in use.
    EXPECT_EQ(titlebar != nullptr, GtkAppWindow::drawsOwnTitlebar(mainWindow()));
    if (titlebar) {
        EXPECT_EQ(gtk_widget_get_parent(bar), titlebar);
    }
    EXPECT_EQ(desktop->accelerators("app.quitFully"), std::vector<std::string>{"<Primary>q"});
    EXPECT_EQ(desktop->accelerators("app.reloadPage"), std::vector<std::string>{"<Primary>r"});
    // Stops the test here if no indicator item was made, since the next lines dereference it.
    ASSERT_TRUE(statusBar->made);
    EXPECT_EQ(statusBar->made->title(), "NORV: Not connected");
    EXPECT_TRUE(statusBar->made->dimmed());
    EXPECT_TRUE(rig.userNotifications->delegate());

    connect();
    // Fatal on failure, because the rest of the test needs a live session to stop.
    ASSERT_EQ(vpn()->state(), VPNManager::State::connected);
    EXPECT_EQ(statusBar->made->title(), "NORV: Connected");
    EXPECT_FALSE(statusBar->made->dimmed());
    settle();
    screenshot(GTK_WIDGET(mainWindow()), "main-window-launched");

    // Ctrl+Q: the VPN is asked to disconnect, and the application ends once it has.
    EXPECT_TRUE(pressKey(GTK_WIDGET(mainWindow()), GDK_KEY_q, GDK_CONTROL_MASK));
    settle();
    // Quitting has asked for one stop and nothing more: the application must still be running
    // until the disconnect is reported.
    EXPECT_EQ(rig.session()->stopCount(), 1u);
    EXPECT_FALSE(application->terminated());
    rig.report(VPNStatus::disconnected);
    // Virtual time, so nothing really waits. The count of 1 also rules out a second terminate
    // call.
    rig.queue->advance(Seconds(0.15));
    EXPECT_EQ(application->terminateCount(), 1);
}

TEST_F(AppLaunch, ClosingTheWindowKeepsTheApplicationAndASecondStartBringsItBack) {
    EXPECT_TRUE(pressKey(GTK_WIDGET(mainWindow()), GDK_KEY_w, GDK_CONTROL_MASK));
    settle();
    // The window is hidden and not destroyed, so mainWindow() can still be asked for it here and
    // after the second activation.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(mainWindow())));
    EXPECT_FALSE(application->terminated());
    ASSERT_TRUE(statusBar->made);

    // The same call that finished the launch in SetUp; on an application already launched it has
    // to show the hidden window again.
    desktop->activated();  // a second start of the program hands its activation over
    settle();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(mainWindow())));
    EXPECT_FALSE(application->terminated());
}

}  // namespace
}  // namespace norv
