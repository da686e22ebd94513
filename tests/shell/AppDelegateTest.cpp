/*
 * Runs the application delegate over the doubles of AppDelegateRig: launch, menus, status item,
 * quitting, closing and reopening the window, the environment choice and the About panel. Most
 * tests launch first, then act through a menu item, the status item or a delegate method, and read
 * the effect from the doubles. Nothing waits in real time: VPN states are reported by hand and
 * timers fire when the test advances the queue. The window, web view and VPN manager are reached
 * through the delegate, so helpers that use them need a launched one.
 */
#include <gtest/gtest.h>

#include "foundation/Base64.h"
#include "shell/AppDelegateRig.h"
#include "shell/MainMenu.h"
#include "web/EnvironmentStore.h"

namespace norv {
namespace {

using State = VPNManager::State;

class AppDelegateTest : public ::testing::Test {
protected:
    // A connect through the whole road, reported connected by the system.
    void connect() {
        // The delegate's own manager is handed to the VPN rig, so that the rig's helpers act on
        // the manager under test.
        rig.vpn.vpn = vpn();
        // The extension is requested and then activated before connect() is called, so the connect
        // finds it active.
        rig.vpn.systemExtension->ensureActive([] {}, [](const SystemExtension::Outcome&) {});
        rig.vpn.activateExtension();
        // The extra brace level makes "metadata" an array holding one object. That JSON is dumped
        // to text and Base64-encoded below, because the credential carries the node as an encoded
        // string in "data" and not as nested JSON.
        nlohmann::json nodeData = {{"metadata", {{{"port", 443}, {"proxy_protocol", 2}, {"transport_protocol", 8}, {"transport_security", 2}}}}};
        nlohmann::json credential = {{"protocol", "V2RAY"}, {"uid", "user-id"},
                                     {"connection_handshake",
                                      {{"response", {{"addrs", {"node.example.net"}},
                                                     {"data", Base64::encode(asBytes(nodeData.dump()))}}}}}};
        nlohmann::json server = {{"protocol", "V2RAY"}, {"city", "Tokyo"}, {"code", "JP"},
                                 {"address", "203.0.113.7"}, {"name", "Tokyo 1"}};
        vpn()->connect(credential, server, std::string("dest-1"), std::nullopt);
        rig.vpn.settle();
        rig.vpn.report(VPNStatus::connecting);
        rig.vpn.report(VPNStatus::connected);
        // A failed ASSERT leaves only this helper, and the calling test runs on; its own checks
        // then fail as well.
        ASSERT_EQ(vpn()->state(), State::connected);
    }
    // Goes through the window controller, which does not exist before launch, so call it only on a
    // launched delegate.
    std::shared_ptr<VPNManager> vpn() { return rig.delegate->windowController()->webViewController()->vpn(); }
    std::shared_ptr<FakeWebView> webView() { return rig.webViews->made().front(); }
    // There is no session before the first connect, and that counts as zero stops.
    std::size_t stops() { return rig.vpn.session() ? rig.vpn.session()->stopCount() : 0; }
    void chooseMenuItem(std::string_view menuTitle, std::string_view itemTitle) {
        for (const auto& top : rig.controls->mainMenu()->items) {
            if (top.title != menuTitle) continue;
            for (const auto& item : top.submenu->items) {
                if (item.title == itemTitle) {
                    ASSERT_TRUE(item.action) << itemTitle;
                    item.action();
                    return;
                }
            }
        }
        FAIL() << "no item " << itemTitle;
    }

    AppDelegateRig rig;
};

// Creation makes the update controller alone; the window, the status item and the About panel have
// to stay empty until launch or later.
TEST_F(AppDelegateTest, BeforeLaunchOnlyTheUpdateControllerExists) {
    auto& delegate = rig.make();
    EXPECT_TRUE(delegate.updates());
    EXPECT_FALSE(delegate.windowController());
    EXPECT_FALSE(delegate.statusItem());
    EXPECT_FALSE(delegate.about());
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(delegate.applicationSupportsSecureRestorableState());
}

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
    auto& delegate = rig.make();
    // The order cannot be read from the end state, so hooks in the doubles note at the moment of
    // each call what has already happened and what has not.
    std::vector<std::string> seen;
    // The update controller counts as started once it has logged its first line with this prefix.
    const auto updatesStarted = [&] { return !rig.vpn.log->linesStartingWith("[update]").empty(); };
    rig.controls->onCall = [&](const std::string& call) {
        if (call == "mainMenu") {
            seen.push_back("menu: notification delegate " + std::string(rig.vpn.userNotifications->delegate() ? "set" : "unset"));
        } else if (call == "activate") {
            seen.push_back(std::string("activate: window ") + (rig.mainWindow()->isVisible() ? "shown" : "hidden") +
                           ", updates " + (updatesStarted() ? "started" : "waiting"));
        }
    };
    // Runs while the status item is being made, when the window must exist and have its delegate
    // but still be hidden.
    rig.statusBar->onMake = [&] {
        const auto window = rig.mainWindow();
        seen.push_back(std::string("status item: extension refreshed ") +
                       (rig.vpn.systemExtensions->submitted().empty() ? "no" : "yes") + ", web view loading " +
                       (!rig.webViews->made().empty() && !webView()->loads().empty() ? "yes" : "no") +
                       ", window delegate " + (window && window->delegate() == rig.delegate ? "set" : "unset") +
                       ", window " + (window && window->isVisible() ? "shown" : "hidden"));
    };

    // Called directly and not through launch(), so the hooks are in place. The queue is not
    // settled either, so what is checked below has happened by the time the call returns.
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(rig.controls->calls(), (std::vector<std::string>{"appearance", "mainMenu", "activate"}));
    EXPECT_EQ(rig.controls->appearance(), AppearanceName::darkAqua);
    // Three snapshots fix the order: the menu comes before the notification delegate, the status
    // item after the extension refresh and the page load, and activation after the window is
    // shown. Updates are still waiting at activation yet started when the call returns, so they
    // come last of these steps.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "menu: notification delegate unset",
                        "status item: extension refreshed yes, web view loading yes, window delegate set, window hidden",
                        "activate: window shown, updates waiting",
                    }));
    EXPECT_TRUE(updatesStarted());
    EXPECT_EQ(rig.controls->activations(), std::vector<bool>{true});
    EXPECT_EQ(rig.vpn.userNotifications->delegate(), rig.delegate);
    EXPECT_EQ(rig.vpn.windows->made().size(), 1u);
    EXPECT_EQ(rig.statusBar->items().size(), 1u);
    std::vector<std::string> titles;
    for (const auto& top : rig.controls->mainMenu()->items) titles.push_back(top.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"NORV", "File", "Edit", "View", "Window"}));
}

TEST_F(AppDelegateTest, StatusItemFollowsTheVpnAndReachesTheDelegate) {
    rig.launch();
    auto item = rig.item();
    EXPECT_EQ(item->fakeButton()->toolTip(), "NORV: Not connected");
    connect();
    EXPECT_EQ(item->fakeButton()->toolTip(), "NORV: Connected");
    EXPECT_FALSE(item->fakeButton()->dimmed());

    // Closing hides the window without ending the application, so "Open NORV" has something to
    // bring back. The second activation is this one; the first came from the launch.
    rig.mainWindow()->close();
    item->choose("Open NORV");
    EXPECT_TRUE(rig.mainWindow()->isVisible());
    EXPECT_EQ(rig.controls->activations(), (std::vector<bool>{true, true}));

    // Disconnect stops the tunnel session but must not lead to the quit path.
    item->choose("Disconnect");
    EXPECT_EQ(stops(), 1u);
    EXPECT_FALSE(rig.application->terminated());
}

TEST_F(AppDelegateTest, QuitWhileDisconnectedTerminatesAtOnce) {
    rig.launch();
    chooseMenuItem("NORV", "Quit NORV");
    EXPECT_EQ(rig.application->terminateCount(), 1);
    EXPECT_EQ(stops(), 0u);
    // With nothing to disconnect there is no waiting phase, so the quitting flag is not left set.
    EXPECT_FALSE(rig.delegate->isQuitting());
}

TEST_F(AppDelegateTest, QuitWhileConnectedWaitsForTheDisconnect) {
    rig.launch();
    connect();
    rig.item()->choose("Quit NORV");
    EXPECT_EQ(stops(), 1u);
    EXPECT_FALSE(rig.application->terminated());
    // The wait is a poll: a repeating timer that looks at the VPN state every 0.1 s.
    EXPECT_EQ(rig.vpn.queue->timers().back().interval, Seconds(0.1));
    EXPECT_TRUE(rig.vpn.queue->timers().back().repeats);

    rig.vpn.queue->advance(Seconds(0.25));  // two firings, still disconnecting
    EXPECT_FALSE(rig.application->terminated());
    // The report alone does not end the application. Firings came at 0.1 and 0.2 s, and the clock
    // stands at 0.25 s, so the new state is first seen by the firing at 0.3 s, which the next
    // advance, to 0.32 s, takes in.
    rig.vpn.report(VPNStatus::disconnected);
    EXPECT_FALSE(rig.application->terminated());
    rig.vpn.queue->advance(Seconds(0.07));  // the next firing, at 0.3 s
    EXPECT_EQ(rig.application->terminateCount(), 1);
    rig.vpn.queue->advance(Seconds(1));
    EXPECT_EQ(rig.application->terminateCount(), 1);  // the timer is invalidated
}

// The tunnel never reports disconnected here, so only the limit of 3 s can end the wait. Nothing
// may happen by 2.95 s, and by 3.15 s the application must have terminated.
TEST_F(AppDelegateTest, QuitGivesUpWaitingAtTheDeadline) {
    rig.launch();
    connect();
    rig.delegate->quitFully();
    rig.vpn.report(VPNStatus::disconnecting);
    ASSERT_EQ(vpn()->state(), State::disconnecting);
    rig.delegate->quitFully();  // while disconnecting: disconnects again and waits the same way
    EXPECT_EQ(stops(), 2u);
    rig.vpn.queue->advance(Seconds(2.95));
    EXPECT_FALSE(rig.application->terminated());
    rig.vpn.queue->advance(Seconds(0.2));  // the first firing at or after 3 s
    // At least one is accepted and not exactly one, because quitFully() ran twice.
    EXPECT_GE(rig.application->terminateCount(), 1);
}

TEST_F(AppDelegateTest, ClosingTheWindowKeepsRunningUnlessQuitOnCloseIsSet) {
    rig.launch();
    rig.mainWindow()->close();
    EXPECT_FALSE(rig.application->terminated());
    EXPECT_FALSE(rig.mainWindow()->isVisible());

    // The launcher clicked with no window visible brings the window back; with one, nothing.
    EXPECT_TRUE(rig.delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(rig.mainWindow()->isVisible());
    // Remembered so that the second reopen, with a window already visible, can be shown to leave
    // the window order alone.
    const int shown = rig.mainWindow()->orderFrontCount();
    EXPECT_TRUE(rig.delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(rig.mainWindow()->orderFrontCount(), shown);
    // One activation from the launch and one from the reopen without a visible window; the other
    // reopen adds none.
    EXPECT_EQ(rig.controls->activations().size(), 2u);

    // Set after the launch and still obeyed, so the setting is read when the window closes and not
    // kept from startup.
    rig.standard().setBoolean("norv.quitOnClose", true);
    rig.mainWindow()->close();
    EXPECT_EQ(rig.application->terminateCount(), 1);
}

TEST_F(AppDelegateTest, NotificationsShowAlsoWhileInFront) {
    rig.launch();
    // The system asks the delegate this when a notification arrives while the application is in
    // front; the answer has to name banner, list and sound for the notification to be noticed.
    const auto answer = rig.vpn.userNotifications->delegate()->willPresent(UserNotificationRequest{"norv.tunnel.stuck", "t", "b"});
    EXPECT_EQ(answer, (UserNotificationPresentationOptions{.banner = true, .list = true, .sound = true, .badge = false}));
}

TEST_F(AppDelegateTest, ValidationEnablesEverythingAndChecksTheStoredEnvironment) {
    auto& delegate = rig.launch();
    MenuItem reload;
    reload.actionName = "reloadPage:";
    // Validation has to leave a check mark as it found it: this item starts checked and stays so,
    // the plain one starts and stays unchecked.
    reload.isChecked = true;
    EXPECT_TRUE(delegate.validateMenuItem(reload));
    EXPECT_TRUE(reload.isChecked);
    MenuItem plain;
    EXPECT_TRUE(delegate.validateMenuItem(plain));
    EXPECT_FALSE(plain.isChecked);

    struct Case {
        AppEnvironment stored;
        std::vector<bool> checks;
    };
    // The checks are in menu order: production, sandbox, custom. The bundled environment has no
    // item of its own, so none is checked.
    const Case cases[] = {
        {AppEnvironment::production(), {true, false, false}},
        {AppEnvironment::sandbox(), {false, true, false}},
        {AppEnvironment::custom(*Url::parse("http://localhost:8080/")), {false, false, true}},
        {AppEnvironment::bundled(), {false, false, false}},
    };
    for (const auto& c : cases) {
        EnvironmentStore::setCurrent(rig.standard(), c.stored);
        std::vector<bool> checks;
        // The items are asked for again after each store, as their check marks are worked out from
        // the stored environment when they are built.
        for (const auto& item : rig.delegate->windowController()->webViewController()->environmentItems()) {
            checks.push_back(item.isChecked);
        }
        EXPECT_EQ(checks, c.checks) << c.stored.storedName();
    }
}

TEST_F(AppDelegateTest, EnvironmentActionsStoreLoadAndCheck) {
    rig.launch();
    auto items = rig.delegate->windowController()->webViewController()->environmentItems();
    // The launch has already loaded a page, so the loads are counted from here.
    const auto loadsBefore = webView()->loads().size();
    items[1].action();  // "Sandbox"
    EXPECT_EQ(EnvironmentStore::current(rig.standard()), AppEnvironment::sandbox());
    EXPECT_EQ(rig.delegate->windowController()->webViewController()->environment(), AppEnvironment::sandbox());
    EXPECT_EQ(webView()->loads().size(), loadsBefore + 1);
    EXPECT_EQ(webView()->loads().back().url, *AppEnvironment::sandbox().url());

    // The same kind of change, reached by action name through the delegate instead of the item's
    // own function; it too stores the choice and loads once.
    rig.delegate->performAction("selectProduction:");
    EXPECT_EQ(EnvironmentStore::current(rig.standard()), AppEnvironment::production());
    EXPECT_EQ(webView()->loads().size(), loadsBefore + 2);
}

TEST_F(AppDelegateTest, MenuActionsReachTheirObjects) {
    rig.launch();
    // Taken before the menu check, so requests made during the launch do not count.
    const auto tasks = rig.http->tasks().size();
    chooseMenuItem("NORV", "Check for Updates\u2026");
    EXPECT_EQ(rig.http->tasks().size(), tasks + 1);  // the feed request of a menu check

    // The fake web view is given the address of a page, so "Reload" has one to reload.
    webView()->setUrl(AppEnvironment::production().url()->absoluteString());
    chooseMenuItem("View", "Reload");
    EXPECT_EQ(webView()->reloadCount(), 1);
}

TEST_F(AppDelegateTest, AboutIsMadeOnceAndShownWithTheSystemAppearance) {
    rig.launch();
    // Changed after the launch but before the panel exists, so the first opening has to pick up
    // the current style.
    rig.about.theme->setStyle("Dark");
    chooseMenuItem("NORV", "About NORV");
    auto about = rig.delegate->about();
    ASSERT_TRUE(about);
    auto window = rig.about.windows->last();
    EXPECT_EQ(window->appearance(), AppearanceName::darkAqua);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKey());
    EXPECT_TRUE(window->windowIsFirstResponder());

    // The panel is closed and the style cleared before it is shown again. The second showing must
    // reuse the same panel and window, go back to the light appearance and order the window front
    // once more, hence the count of 2.
    window->send(AboutWindowFactory::cancelOperation);
    rig.about.theme->setStyle(std::nullopt);
    rig.delegate->showAbout();
    EXPECT_EQ(rig.delegate->about(), about);
    EXPECT_EQ(rig.about.windows->made().size(), 1u);
    EXPECT_EQ(window->appearance(), AppearanceName::aqua);
    EXPECT_EQ(window->orderFrontCount(), 2);
}

TEST_F(AppDelegateTest, CallbacksDoNothingOnceTheDelegateIsGone) {
    rig.launch();
    // The status item, the bridge and the controller are held here so that they outlive the
    // delegate. Their callbacks can then still be called and have to cope with it being gone.
    auto item = rig.delegate->statusItem();
    auto bridge = rig.delegate->windowController()->webViewController()->bridge();
    auto controller = rig.delegate->windowController()->webViewController();
    rig.delegate.reset();
    item->onOpen();
    item->onDisconnect();
    item->onQuit();
    bridge->onVpnChange(*controller->vpn());
    EXPECT_FALSE(rig.application->terminated());
    // The single activation is the one from the launch; onOpen added none.
    EXPECT_EQ(rig.controls->activations().size(), 1u);
}

}  // namespace
}  // namespace norv
