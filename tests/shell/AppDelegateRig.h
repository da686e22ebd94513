// The application delegate over test doubles of every port: the VPN manager's rig, the window
// and view doubles, the update controller's ports and the About panel's.
#pragma once

#include <memory>

#include "shell/AboutPanelRig.h"
#include "shell/AppDelegate.h"
#include "support/FakeApplication.h"
#include "support/FakeApplicationControls.h"
#include "support/FakeFolders.h"
#include "support/FakePopUpMenus.h"
#include "support/FakeStatusBar.h"
#include "support/FakeViews.h"
#include "support/FakeWebViewFactory.h"
#include "support/FakeWebViewUserContentController.h"
#include "support/FakeXpc.h"
#include "support/ManualClock.h"
#include "support/VPNManagerTestRig.h"

namespace norv {

// Fills the haptics port of the web view controller with a performer that ignores each request.
class NoHaptics final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

// One VPN rig supplies the queue, log, defaults, alerts and notification centre for all parts, so
// a test drives the delegate, the web view controller and the update controller by advancing a
// single queue.
struct AppDelegateRig {
    AppDelegateRig() {
        // Ties the clock to the queue, so the time the update controller reads and the timers it
        // sets on the queue come from one source.
        clock->follow(*vpn.queue);
        vpn.bundle->setInfoString("CFBundleShortVersionString", "1.2.3");
        // Both replacements have to happen before about.ports() is called, since that call copies
        // the pointers. Afterwards the About panel shares the queue and the standard defaults with
        // the rest of the application. The static cast is unchecked and relies on standard() being
        // an InMemoryUserDefaults.
        about.queue = vpn.queue;
        about.defaults = std::static_pointer_cast<InMemoryUserDefaults>(vpn.userDefaults->standard());
    }
    // Drops the rig's delegate first and then drains the queue while the doubles still exist, so
    // work left pending by a test runs here and not against destroyed members.
    ~AppDelegateRig() {
        delegate.reset();
        vpn.queue->runUntilIdle();
    }

    // The web view and update ports share this rig's http double, but about.ports() brings its
    // own, so requests of the About panel do not appear in http->tasks(). The sign-in broker is
    // left null.
    AppDelegate::Ports ports() {
        WebViewController::Ports web{vpn.queue,    vpn.log,       vpn.userDefaults,      vpn.notificationCenter,
                                     application,  vpn.alerts,    vpn.workspace,         views,
                                     webViews,     popUps,        http,                  vpn.bundle,
                                     haptics,      contentController, vpn.networkExtension, vpn.userNotifications,
                                     vpn.darwinNotify, vpn.systemExtension, nullptr};  // no sign-in broker
        UpdateController::Ports updates{vpn.queue,  clock,       vpn.log,     vpn.userDefaults, folders,
                                        vpn.bundle, systemInfo,  vpn.notificationCenter, vpn.alerts,
                                        vpn.windows, application, http,        xpc};
        return AppDelegate::Ports{vpn.queue,      vpn.log, vpn.userDefaults, application, controls,
                                  vpn.windows,    statusBar, vpn.userNotifications, vpn.systemExtension,
                                  web,            updates, about.ports(),   "NORV"};
    }

    // Only creates the delegate, for tests that look at the state before launch or install hooks
    // first. The reference stays valid while the delegate member holds the object.
    AppDelegate& make() {
        delegate = AppDelegate::create(ports());
        return *delegate;
    }
    // Runs the launch and then settles the queue, so the test starts after the launch's queued
    // work is done.
    AppDelegate& launch() {
        make().applicationDidFinishLaunching();
        vpn.settle();
        return *delegate;
    }

    // The first window made through the VPN rig's factory, or null before there is one. The About
    // window comes from about.windows and is never returned here.
    std::shared_ptr<FakeWindow> mainWindow() const {
        return vpn.windows->made().empty() ? nullptr : vpn.windows->made().front();
    }
    std::shared_ptr<FakeStatusBarItem> item() const {
        return statusBar->items().empty() ? nullptr : statusBar->items().front();
    }
    UserDefaults& standard() { return *vpn.userDefaults->standard(); }

    // Declaration order matters: application reads vpn.notificationCenter in its initialiser, so
    // vpn has to come first, and http likewise needs folders above it.
    VPNManagerTestRig vpn;
    AboutPanelRig about;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(vpn.notificationCenter.get(), false);
    std::shared_ptr<FakeApplicationControls> controls = std::make_shared<FakeApplicationControls>();
    std::shared_ptr<FakeStatusBar> statusBar = std::make_shared<FakeStatusBar>();
    std::shared_ptr<FakeViewFactory> views = std::make_shared<FakeViewFactory>();
    std::shared_ptr<FakeWebViewFactory> webViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<FakePopUpMenus> popUps = std::make_shared<FakePopUpMenus>();
    std::shared_ptr<FakeWebViewUserContentController> contentController =
        std::make_shared<FakeWebViewUserContentController>();
    std::shared_ptr<NoHaptics> haptics = std::make_shared<NoHaptics>();
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folders->temporary());
    std::shared_ptr<FakeSystemInfo> systemInfo = std::make_shared<FakeSystemInfo>();
    std::shared_ptr<FakeXpc> xpc = std::make_shared<FakeXpc>();
    // Empty until make() runs; tests reset it to play the end of the delegate.
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace norv
