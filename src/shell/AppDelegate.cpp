/*
 * Brings up the shell at launch, passes menu commands to the objects that carry them out, and
 * controls how the application ends. Construction makes only the update controller; the window
 * controller and the status item appear in `applicationDidFinishLaunching`, so methods that use
 * them unchecked need it to have run. The callbacks installed there hold the delegate weakly.
 * Environment changes reach both the web view and the stored defaults, and quitting waits a
 * limited time for the VPN.
 */
#include "shell/AppDelegate.h"

#include "shell/MainMenu.h"
#include "tunnel/SystemExtension.h"
#include "web/EnvironmentStore.h"

namespace norv {

std::shared_ptr<AppDelegate> AppDelegate::create(Ports ports) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(ports)));
}

AppDelegate::AppDelegate(Ports ports) : ports_(std::move(ports)) {
    updates_ = UpdateController::create(ports_.updates);
}

// The order matters: the window controller comes before everything that reaches through it, the
// status item before the VPN callback that updates it, and the update controller is attached to
// the web view before it starts. `shared_from_this` needs the shared owner that `create` provides.
void AppDelegate::applicationDidFinishLaunching() {
    const std::shared_ptr<AppDelegate> self = shared_from_this();
    const std::weak_ptr<AppDelegate> weak = self;

    ports_.controls->setAppearance(AppearanceName::darkAqua);                  // 1
    ports_.controls->setMainMenu(MainMenu::make(self, ports_.processName));    // 2
    ports_.userNotifications->setDelegate(weak);                               // 3
    ports_.systemExtension->refreshIfInstalled();                              // 4
    windowController_ = WebWindowController::create(ports_.windows, ports_.webViewController);  // 5
    const auto& controller = windowController_->webViewController();
    // The error overlay's "Switch environment" pop-up: new items each time, checked as the menu
    // validation says.
    controller->environmentItems = [weak] {
        std::vector<MenuItem> items;
        if (auto delegate = weak.lock()) {
            items = MainMenu::environmentItems(delegate);
            for (auto& item : items) delegate->validateMenuItem(item);
        }
        return items;
    };
    windowController_->window()->setDelegate(weak);                            // 6
    controller->attach(updates_);                                              // 7
    statusItem_ = StatusItem::create(*ports_.statusBar);                       // 8
    statusItem_->onOpen = [weak] {                                             // 9
        if (auto delegate = weak.lock()) delegate->showMainWindowAndActivate();
    };
    statusItem_->onDisconnect = [weak] {                                       // 10
        // The VPN manager is looked up at the moment of the click, not captured when the callback
        // is installed.
        if (auto delegate = weak.lock()) delegate->windowController_->webViewController()->vpn()->disconnect();
    };
    statusItem_->onQuit = [weak] {                                             // 11
        if (auto delegate = weak.lock()) delegate->quitFully();
    };
    // Carries each reported VPN state to the status item. It dereferences `statusItem_` unchecked,
    // which holds because the item was created above.
    controller->bridge()->onVpnChange = [weak](VPNManager& manager) {          // 12
        if (auto delegate = weak.lock()) delegate->statusItem_->show(manager.state());
    };
    windowController_->showWindow();                                           // 13
    ports_.controls->activate(true);                                           // 14
    updates_->start();                                                         // 15
}

void AppDelegate::showMainWindowAndActivate() {
    windowController_->showWindow();
    ports_.controls->activate(true);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    // A reopen can be asked for before launching has built the window controller; the null check
    // covers that case.
    if (!hasVisibleWindows && windowController_) showMainWindowAndActivate();
    return true;
}

void AppDelegate::windowWillClose(Window&) {
    // A missing setting counts as false, so closing the window ends the application only where the
    // setting is stored as true.
    if (standard()->boolean(quitOnCloseKey).value_or(false)) quitFully();
}

UserNotificationPresentationOptions AppDelegate::willPresent(const UserNotificationRequest&) {
    return UserNotificationPresentationOptions{.banner = true, .list = true, .sound = true, .badge = false};
}

// Terminates at once when there is no VPN manager or it is already disconnected. Otherwise it
// starts the disconnect and polls every 0.1 seconds, for at most 3 seconds, then terminates even
// if the VPN is still not down.
void AppDelegate::quitFully() {
    std::shared_ptr<VPNManager> vpn = windowController_ ? windowController_->webViewController()->vpn() : nullptr;
    if (!vpn || vpn->state() == VPNManager::State::disconnected) {
        ports_.application->terminate();
        return;
    }
    vpn->disconnect();
    const Seconds deadline = ports_.mainQueue->now() + quitDeadline;
    // The timer holds the VPN manager, and itself only weakly; the delegate keeps it. A second
    // quit adds a timer of its own, and whichever fires first at its end terminates.
    auto slot = std::make_shared<std::weak_ptr<Timer>>();
    // Captured separately so that the timer's closure does not need the delegate.
    auto queue = ports_.mainQueue;
    auto application = ports_.application;
    auto timer = queue->scheduleTimer(quitPollInterval, true, Seconds{0}, [vpn, deadline, slot, queue, application] {
        // Waits only while both hold: not disconnected, and before the deadline. A disconnect
        // finished after 0.45 seconds is noticed at about the 0.5 second tick.
        if (vpn->state() != VPNManager::State::disconnected && queue->now() < deadline) return;
        // Stops the repeating timer first, so it cannot ask for termination again. The slot is
        // filled only after the timer is made, because the closure has to exist before it.
        if (auto timer = slot->lock()) timer->invalidate();
        application->terminate();
    });
    *slot = timer;
    // Nothing removes entries, so `isQuitting` stays true from the first waiting quit onward.
    quitTimers_.push_back(std::move(timer));
}

// The panel is made on first use and reused after that. Its appearance is set before it is ordered
// front, so it opens in the desktop's current style.
void AppDelegate::showAbout() {
    if (!about_) about_ = AboutPanel::create(ports_.about);
    about_->followSystemAppearance();
    about_->window()->makeKeyAndOrderFront();
    about_->window()->makeWindowFirstResponder();
}

void AppDelegate::openWindow() { showMainWindowAndActivate(); }

void AppDelegate::checkForUpdates() { updates_->read(UpdateFlow::Reason::menu); }

void AppDelegate::reloadPage() { windowController_->webViewController()->reload(); }

// Updates the live web view and the stored choice before loading. The stored value is what
// `validateMenuItem` checks against and where the About panel's support POST is sent, so the two
// must change together.
void AppDelegate::select(const AppEnvironment& environment) {
    const auto& controller = windowController_->webViewController();
    controller->setEnvironment(environment);
    EnvironmentStore::setCurrent(*standard(), environment);
    controller->load();
}

void AppDelegate::selectProduction() { select(AppEnvironment::production()); }

void AppDelegate::selectSandbox() { select(AppEnvironment::sandbox()); }

void AppDelegate::promptCustomURL() { windowController_->webViewController()->promptCustomURL(); }

// Maps the menu's action names to methods; a name that matches none is ignored.
void AppDelegate::performAction(std::string_view actionName) {
    namespace A = MainMenu::Actions;
    if (actionName == A::showAbout) {
        showAbout();
    } else if (actionName == A::openWindow) {
        openWindow();
    } else if (actionName == A::quitFully) {
        quitFully();
    } else if (actionName == A::checkForUpdates) {
        checkForUpdates();
    } else if (actionName == A::reloadPage) {
        reloadPage();
    } else if (actionName == A::selectProduction) {
        selectProduction();
    } else if (actionName == A::selectSandbox) {
        selectSandbox();
    } else if (actionName == A::promptCustomURL) {
        promptCustomURL();
    }
}

// Takes the check mark from the stored environment, not from the web view, so at most one of the
// three environment items is checked. Other items keep their mark, and the result is true for
// every item.
bool AppDelegate::validateMenuItem(MenuItem& item) {
    namespace A = MainMenu::Actions;
    const auto stored = EnvironmentStore::current(*standard()).kind();
    if (item.actionName == A::selectProduction) {
        item.isChecked = stored == AppEnvironment::Case::production;
    } else if (item.actionName == A::selectSandbox) {
        item.isChecked = stored == AppEnvironment::Case::sandbox;
    } else if (item.actionName == A::promptCustomURL) {
        item.isChecked = stored == AppEnvironment::Case::custom;
    }
    return true;
}

}  // namespace norv
