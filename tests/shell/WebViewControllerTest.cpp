// The web view controller: the web view it builds, loading and reloading, the overlay it fills,
// the overlay's buttons, the activation of the application and the update wiring.
#include "ShellFixture.h"

#include "support/FakeFolders.h"
#include "support/FakeSystemInfo.h"
#include "support/FakeXpc.h"
#include "support/ManualClock.h"
#include "updates/UpdateController.h"

namespace norv {
namespace {

// Keeps the stored tunnel at hand so that a test can change its status after the controllers
// exist. `stored` stays null until tunnelConnected() runs, so only tests that call it may use the
// pointer.
class WebViewControllerTest : public ShellFixture {
protected:
    // The system reports the tunnel as connected from launch on.
    void tunnelConnected() {
        // Both tests that need the tunnel call this before they open the controllers, then settle
        // the rig before they rely on the VPN state.
        stored = rig.networkExtension->addStored(
            TunnelProviderProtocol{std::string("com.brenhold.norv.sdk-xray"), std::string("n:1"), true, {}});
        stored->session()->setStatusSilently(VPNStatus::connected);
    }
    // Makes the window controller again, from the stored environment.
    void reopen() {
        // Both pointers are dropped first, since either could keep the old controllers alive
        // beside the new pair. On empty pointers this does nothing, so a test may also call
        // reopen() for its first window.
        windowController.reset();
        controller.reset();
        // The next web view gets a content controller that the previous one never touched.
        contentController = std::make_shared<FakeWebViewUserContentController>();
        open();
    }

    std::shared_ptr<FakeTunnelProviderManager> stored;
};

TEST_F(WebViewControllerTest, BuildsThePersistentWebViewWithTheBridgeAndStartsTheFirstLoad) {
    open();
    ASSERT_EQ(webViews->made().size(), 1u);
    const FakeWebView& view = webView();
    ASSERT_TRUE(view.configuration());
    EXPECT_EQ(view.configuration()->websiteDataStore, WebsiteDataStore::defaultPersistent);
    EXPECT_EQ(view.configuration()->mediaTypesRequiringUserActionForPlayback, AudiovisualMediaTypes::none);
    EXPECT_EQ(view.configuration()->userContentController, contentController);
    EXPECT_EQ(view.contentController(), contentController);
    EXPECT_EQ(view.drawsBackground(), false);
    EXPECT_EQ(view.underPageBackgroundColor(), Color::black());
    EXPECT_EQ(view.allowsBackForwardNavigationGestures(), false);
    EXPECT_EQ(view.inspectable(), false);
    EXPECT_EQ(view.navigationDelegate(), controller);
    EXPECT_EQ(view.uiDelegate(), controller);
    // Exactly one observer: none would leave the window colour behind the page, and a second would
    // handle each change twice.
    EXPECT_EQ(view.themeColorObserverCount(), 1u);

    // The bridge refers to the web view weakly, so this also fails if that reference is empty.
    EXPECT_EQ(controller->bridge()->webView.lock(), controller->webView());
    EXPECT_EQ(controller->bridge()->vpn(), controller->vpn());
    EXPECT_EQ(contentController->userScripts().size(), 1u) << "the environment's information script";
    EXPECT_EQ(shellLines(), Strings{"[shell] web view for production"});

    ASSERT_EQ(view.loads().size(), 1u);
    const HttpRequest& request = view.loads()[0];
    EXPECT_EQ(request.url.absoluteString(), productionURL);
    // The start page is revalidated with the server instead of being taken from the cache
    // unchecked.
    EXPECT_EQ(request.cachePolicy, HttpCachePolicy::reloadRevalidatingCacheData);
    EXPECT_EQ(request.timeoutInterval, Seconds(30));
    EXPECT_FALSE(overlayShown());
}

TEST_F(WebViewControllerTest, TheBundledEnvironmentShowsTheOverlayWithoutLoading) {
    storeEnvironment(AppEnvironment::bundled());
    open();
    EXPECT_EQ(shellLines(), Strings{"[shell] web view for bundled"});
    // This environment has no URL to request, so open() alone must bring up the overlay, with no
    // load before it.
    EXPECT_TRUE(webView().loads().empty());
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(overlayLines(), (Strings{"Environment: Bundled", "(no URL in this build)",
                                       "This build has no bundled web UI. Pick an environment from the Develop menu."}));
    EXPECT_TRUE(overlay().disconnectButton->isHidden()) << "the VPN is disconnected";

    // "Retry" loads again, which shows the same message again.
    button("Retry").press();
    // Retry has to leave the overlay up: hiding it without a load to follow would leave an empty
    // window.
    EXPECT_TRUE(overlayShown());
    EXPECT_TRUE(webView().loads().empty());
}

TEST_F(WebViewControllerTest, TheOverlayNamesTheEnvironmentAndShowsDisconnectWhileTheVpnIsUp) {
    struct Case {
        AppEnvironment environment;
        std::string line;
        std::string url;
    };
    const Case cases[] = {
        {AppEnvironment::production(), "Environment: Production", productionURL},
        {AppEnvironment::sandbox(), "Environment: Sandbox", AppEnvironment::sandbox().url()->absoluteString()},
        {AppEnvironment::custom(*Url::parse("http://localhost:8080/app")), "Environment: Custom URL",
         "http://localhost:8080/app"},
    };
    for (const Case& c : cases) {
        storeEnvironment(c.environment);
        // The environment is stored before the controllers are made again, because a running
        // controller is not expected to follow a later change.
        reopen();
        controller->showError("boom");
        EXPECT_EQ(overlayLines(), (Strings{c.line, c.url, "boom"}));
    }

    // The tunnel is added before reopen() so that the new VPN manager finds it. The environment is
    // still the custom one from the last case, but only the message line is checked below.
    tunnelConnected();
    reopen();
    // Lets the manager's queued work finish; the overlay picks its buttons from the state known
    // when showError() runs.
    rig.settle();
    ASSERT_EQ(controller->vpn()->state(), VPNManager::State::connected);
    controller->showError("offline");
    EXPECT_FALSE(overlay().disconnectButton->isHidden());
    EXPECT_EQ(rig.networkExtension->pendingCount(), 1u) << "the overlay asks the VPN manager to refresh";
    // The answer changes nothing on the overlay.
    stored->session()->setStatusSilently(VPNStatus::disconnected);
    // Runs the pending refresh, which now finds the tunnel down. The button stays, as the overlay
    // is filled once per showError() and does not follow the VPN.
    rig.settle();
    EXPECT_FALSE(overlay().disconnectButton->isHidden());
    EXPECT_EQ(overlayLines()[2], "offline");
}

TEST_F(WebViewControllerTest, TheWindowBackgroundFollowsThePageExceptUnderTheOverlay) {
    open();
    const Color teal{0, 0.5, 0.5, 1};
    webView().setThemeColor(teal);
    EXPECT_EQ(window->backgroundColor(), teal);
    // A page without a theme colour falls back to black.
    webView().setThemeColor(std::nullopt);
    EXPECT_EQ(window->backgroundColor(), Color::black());

    // Teal is set again so that the black seen next can come only from the overlay, and the teal
    // after hideError() only from the page's colour being applied anew.
    webView().setThemeColor(teal);
    controller->showError("x");
    EXPECT_EQ(window->backgroundColor(), Color::black());
    controller->hideError();
    EXPECT_EQ(window->backgroundColor(), teal);
    EXPECT_FALSE(overlayShown());
}

// The choice depends on whether the web view has a current URL. Here open() makes load 1 and the
// first reload() makes load 2; once a URL is set, reload() raises the reload count to 1 and the
// loads stay at 2. Both ways hide the overlay.
TEST_F(WebViewControllerTest, ReloadLoadsTheEnvironmentUntilThereIsAPageThenReloadsThatPage) {
    open();
    controller->showError("x");
    controller->reload();
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(loadedURLs(), (Strings{productionURL, productionURL})) << "no current URL yet: a fresh load";
    EXPECT_EQ(webView().reloadCount(), 0);

    webView().setUrl(productionURL + "account/settings");
    controller->showError("x");
    controller->reload();
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(webView().reloadCount(), 1);
    EXPECT_EQ(webView().loads().size(), 2u);
}

TEST_F(WebViewControllerTest, DisconnectAndRetryLoadsOneAndAHalfSecondsAfterAskingTheVpn) {
    tunnelConnected();
    open();
    rig.settle();
    controller->showError("x");
    button("Disconnect VPN and retry").press();
    EXPECT_EQ(stored->session()->stopCount(), 1u);

    // Steps to just before the delay ends: 1.49 s must still show one load and the overlay, and
    // the last 0.01 s completes 1.5 s and brings the second load.
    rig.queue->advance(Seconds(1.49));
    EXPECT_EQ(webView().loads().size(), 1u);
    EXPECT_TRUE(overlayShown());
    rig.queue->advance(Seconds(0.01));
    EXPECT_EQ(webView().loads().size(), 2u) << "whether or not the tunnel has stopped";
    EXPECT_FALSE(overlayShown());

    // A controller gone by then loads nothing and does not crash.
    button("Disconnect VPN and retry").press();
    // The test holds its own reference, so the loads can still be counted after the controllers
    // are gone. The count stays at 2 although the delay runs out.
    auto view = webViews->last();
    windowController.reset();
    controller.reset();
    rig.queue->advance(Seconds(2));
    EXPECT_EQ(view->loads().size(), 2u);
}

TEST_F(WebViewControllerTest, SwitchEnvironmentPopsUpTheEnvironmentItemsBelowTheButton) {
    open();
    auto& switchButton = dynamic_cast<FakePushButton&>(*overlay().switchButton);
    switchButton.setHidden(false);
    switchButton.press();
    EXPECT_TRUE(popUpMenus->shown().empty()) << "without the application delegate nothing happens";

    Strings chosen;
    // The menu's items come from this hook, which is asked when the button is pressed. Until it is
    // set, a press shows no menu.
    controller->environmentItems = [&chosen] {
        std::vector<MenuItem> items;
        for (std::string title : {"Production", "Sandbox", "Custom URL…"}) {
            MenuItem item;
            item.title = title;
            // The title is captured by value because the loop variable is gone by the time an item
            // is chosen.
            item.action = [&chosen, title] { chosen.push_back(title); };
            items.push_back(item);
        }
        return items;
    };
    switchButton.setFrameSizeForTesting({180, 32});
    switchButton.press();
    ASSERT_EQ(popUpMenus->shown().size(), 1u);
    const auto& shown = popUpMenus->shown()[0];
    EXPECT_EQ(shown.view, overlay().switchButton);
    // The menu starts at the button's left edge, 4 points past its height: 32 + 4 = 36.
    EXPECT_EQ(shown.location, (Point{0, 36}));
    ASSERT_EQ(shown.menu.items.size(), 3u);
    popUpMenus->choose("Sandbox");
    EXPECT_EQ(chosen, Strings{"Sandbox"});
}

TEST_F(WebViewControllerTest, ComingToTheFrontCallsThePageOnlyWhenItIsReady) {
    open();
    // Going inactive first makes the next call a real change to active.
    application->setActive(false);
    application->setActive(true);
    // The queue is drained before the check, so a call that was merely waiting could not pass for
    // no call.
    rig.queue->runUntilIdle();
    EXPECT_TRUE(webView().evaluatedScripts().empty()) << "the page has not said ready";

    pageSaysReady();
    application->setActive(false);
    application->setActive(true);
    rig.queue->runUntilIdle();
    // The optional chaining lets a page that defines no such hook ignore the call.
    EXPECT_EQ(webView().evaluatedScripts(), Strings{"window.norv?.onForeground?.();"});
    EXPECT_EQ(webView().reloadCount(), 0);
}

TEST_F(WebViewControllerTest, TheUpdateControllerReachesThePageAndHearsItsActions) {
    open();
    auto folders = std::make_shared<FakeFolders>();
    auto updates = UpdateController::create({rig.queue, std::make_shared<ManualClock>(), rig.log, rig.userDefaults,
                                             folders, rig.bundle, std::make_shared<FakeSystemInfo>(),
                                             rig.notificationCenter, rig.alerts, windows, application, http,
                                             std::make_shared<FakeXpc>()});
    // Joins both directions: the update controller can ask about the page and send it states, and
    // the page's actions reach the update controller.
    controller->attach(updates);

    EXPECT_FALSE(updates->pageReady());
    EXPECT_FALSE(updates->pageDraws());
    pageSaysReady();
    // Being ready and drawing updates are separate answers, and the page has to give both.
    controller->bridge()->setPageDrawsUpdates(true);
    EXPECT_TRUE(updates->pageReady());
    EXPECT_TRUE(updates->pageDraws());

    updates->onChange(UpdateState{UpdateState::Status::available, UpdateVersion::parse("2.1.0")});
    EXPECT_EQ(webView().evaluatedScripts(),
              Strings{R"(window.norv?.onUpdate?.({"status":"available","version":"2.1.0"});)"});
    // Cleared so that the next check sees only the answer to "status".
    webView().clearEvaluatedScripts();

    // The page's "status" action reaches the controller, which answers with its state.
    controller->bridge()->onUpdate("status");
    rig.queue->runUntilIdle();
    // The answer is idle, not available: calling onChange above only delivered a state to the page
    // and left the update controller's own state alone.
    EXPECT_EQ(webView().evaluatedScripts(), Strings{R"(window.norv?.onUpdate?.({"status":"idle"});)"});

    // Once the web view controller is gone the hooks answer false and send nothing.
    auto view = webViews->last();
    // The update controller outlives the web view controller here, so its hooks must cope with a
    // missing target.
    windowController.reset();
    controller.reset();
    EXPECT_FALSE(updates->pageReady());
    EXPECT_FALSE(updates->pageDraws());
    view->clearEvaluatedScripts();
    updates->onChange(UpdateState{});
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

}  // namespace
}  // namespace norv
