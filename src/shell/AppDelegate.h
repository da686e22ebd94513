// The application delegate: owns the long-lived objects of the shell (the main window
// controller, the status item, the update controller and the About panel), wires them together
// when launching finishes, answers the application, window and notification-centre questions,
// and carries the action methods of the main menu and of the environment items. `quitFully` is
// the only way out of the application that first disconnects the VPN.
//
// Threading: main thread only. The quit timer fires on the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Application.h"
#include "platform/ApplicationControls.h"
#include "platform/ApplicationDelegate.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/StatusBar.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenterDelegate.h"
#include "platform/UserNotifications.h"
#include "platform/Windows.h"
#include "shell/AboutPanel.h"
#include "shell/MenuCommandTarget.h"
#include "shell/StatusItem.h"
#include "shell/WebWindowController.h"
#include "updates/UpdateController.h"

namespace norv {

class SystemExtension;

class AppDelegate final : public ApplicationDelegate,
                          public MenuCommandTarget,
                          public WindowDelegate,
                          public UserNotificationCenterDelegate,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    static constexpr std::string_view quitOnCloseKey = "norv.quitOnClose";
    static constexpr Seconds quitPollInterval{0.1};
    static constexpr Seconds quitDeadline{3};

    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Log> log;
        std::shared_ptr<UserDefaultsProvider> userDefaults;
        std::shared_ptr<Application> application;
        std::shared_ptr<ApplicationControls> controls;
        std::shared_ptr<Windows> windows;
        std::shared_ptr<StatusBar> statusBar;
        std::shared_ptr<UserNotifications> userNotifications;
        std::shared_ptr<SystemExtension> systemExtension;
        WebViewController::Ports webViewController;
        UpdateController::Ports updates;
        AboutPanel::Ports about;
        // The running process's name, which titles the application menu.
        std::string processName;
    };

    // Creates the update controller; the other fields stay none until launching finishes.
    static std::shared_ptr<AppDelegate> create(Ports ports);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    const std::shared_ptr<WebWindowController>& windowController() const { return windowController_; }
    const std::shared_ptr<UpdateController>& updates() const { return updates_; }
    const std::shared_ptr<AboutPanel>& about() const { return about_; }
    const std::shared_ptr<StatusItem>& statusItem() const { return statusItem_; }
    // Whether a quit is waiting for the VPN to disconnect.
    bool isQuitting() const { return !quitTimers_.empty(); }

    // ApplicationDelegate.
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    bool applicationSupportsSecureRestorableState() override { return true; }

    // WindowDelegate of the main window.
    void windowWillClose(Window& window) override;

    // UserNotificationCenterDelegate: banner, list and sound, also while in front.
    UserNotificationPresentationOptions willPresent(const UserNotificationRequest& notification) override;

    // Actions.
    void showAbout();
    void openWindow();
    void quitFully();
    void checkForUpdates();
    void reloadPage();
    void selectProduction();
    void selectSandbox();
    void promptCustomURL();

    // MenuCommandTarget.
    void performAction(std::string_view actionName) override;
    bool validateMenuItem(MenuItem& item) override;

private:
    explicit AppDelegate(Ports ports);
    void select(const AppEnvironment& environment);
    void showMainWindowAndActivate();
    std::shared_ptr<UserDefaults> standard() const { return ports_.userDefaults->standard(); }

    Ports ports_;
    std::shared_ptr<WebWindowController> windowController_;
    std::shared_ptr<UpdateController> updates_;
    std::shared_ptr<AboutPanel> about_;
    std::shared_ptr<StatusItem> statusItem_;
    std::vector<std::shared_ptr<Timer>> quitTimers_;
};

}  // namespace norv
