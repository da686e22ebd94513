/*
 * Joins the web view, the script bridge, the VPN manager and the error overlay into the content of
 * one window. `create` makes the objects that need no view; the first call to `view` builds the
 * view tree, connects the overlay's callbacks and starts the first load. From then on `load` and
 * `reload` hide the overlay and fetch the page, while `showError` fills the overlay and brings it
 * up. The current environment decides the URL, the installed script and the overlay's text.
 */
#include "shell/WebViewController.h"

#include "platform/HttpRequest.h"
#include "update_core/UpdateState.h"
#include "updates/UpdateController.h"
#include "web/EnvironmentStore.h"
#include "web/PageCall.h"

namespace norv {
namespace {

// The optional chaining makes this a no-op on a page that does not define the hook.
constexpr std::string_view foregroundScript = "window.norv?.onForeground?.();";

}  // namespace

std::shared_ptr<WebViewController> WebViewController::create(Ports ports) {
    std::shared_ptr<WebViewController> controller(new WebViewController(std::move(ports)));
    std::weak_ptr<WebViewController> weak = controller;
    if (const auto& auth = controller->ports_.nativeAuth) {
        // Reads `view_` directly instead of calling `view()`, which would build the view and start
        // a load merely because a window was asked for.
        auth->anchor = [weak]() -> std::shared_ptr<Window> {
            auto self = weak.lock();
            return self && self->view_ ? self->view_->window() : nullptr;
        };
        // The environment is read at the time of the call, so a later `setEnvironment` is taken
        // into account.
        auth->origin = [weak]() -> std::optional<Url> {
            auto self = weak.lock();
            return self ? self->environment_.url() : std::nullopt;
        };
    }
    return controller;
}

// `ports` is moved from first, so the other initialisers must read `ports_`; that works because
// `ports_` is declared before the members that use it. Callbacks holding the controller weakly
// cannot be made here, as no shared pointer owns it yet.
WebViewController::WebViewController(Ports ports)
    : ports_(std::move(ports)),
      bridge_(WebBridge::create({ports_.mainQueue, ports_.log, ports_.userDefaults, ports_.httpSessions,
                                 ports_.mainBundle, ports_.hapticFeedback, ports_.contentController,
                                 ports_.nativeAuth})),
      vpn_(VPNManager::create({ports_.mainQueue, ports_.log, ports_.networkExtension, ports_.notificationCenter,
                               ports_.userDefaults, ports_.userNotifications, ports_.darwinNotify,
                               ports_.systemExtension})),
      errorView_(ErrorView::create(*ports_.views)),
      environment_(EnvironmentStore::current(*ports_.userDefaults->standard())) {}

WebViewController::~WebViewController() = default;

std::shared_ptr<UserDefaults> WebViewController::standardDefaults() const { return ports_.userDefaults->standard(); }

// `loadView` sets `view_` before `viewDidLoad` runs, so a nested call to `view()` returns the
// existing view instead of building a second one.
const std::shared_ptr<ContainerView>& WebViewController::view() {
    if (!view_) {
        loadView();
        viewDidLoad();
    }
    return view_;
}

void WebViewController::loadView() {
    view_ = ports_.views->makeContainerView(rootViewSize);
    view_->setBackgroundColor(Color::black());
}

void WebViewController::viewDidLoad() {
    webView_ = makeWebView();
    errorView_->setHidden(true);
    // The overlay lies above the web view; both fill the root view.
    view_->addSubview(webView_, SubviewPlacement::fillingEdges());
    view_->addSubview(errorView_->view(), SubviewPlacement::fillingEdges());

    std::weak_ptr<WebViewController> weak = weak_from_this();
    errorView_->onRetry = [weak] {
        if (auto self = weak.lock()) self->load();
    };
    errorView_->onDisconnectVPN = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->vpn_->disconnect();
        // The page is loaded again whether or not the tunnel has stopped by then.
        self->ports_.mainQueue->asyncAfter(reloadAfterDisconnect, [weak] {
            // Locked again because the controller may have gone away during the wait.
            if (auto later = weak.lock()) later->load();
        });
    };
    errorView_->onSwitchEnvironment = [weak](const std::shared_ptr<View>& button) {
        if (auto self = weak.lock()) self->popUpEnvironmentItems(button);
    };

    activeObservation_ = ports_.notificationCenter->addObserver(NotificationNames::applicationDidBecomeActive, nullptr,
                                                                [weak](const void*) {
                                                                    if (auto self = weak.lock()) self->didBecomeActive();
                                                                });
    // Comes last because `load` silently sends no request without a web view, and a failure needs
    // the overlay already in place.
    load();
}

std::shared_ptr<WebView> WebViewController::makeWebView() {
    WebViewConfiguration configuration;
    configuration.websiteDataStore = WebsiteDataStore::defaultPersistent;
    configuration.mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypes::none;
    // Installed before the bridge's content controller goes into the configuration, so the web
    // view is created with the script for the current environment.
    bridge_->installScript(environment_);
    configuration.userContentController = bridge_->contentController();
    ports_.log->line("[shell] web view for " + std::string(environment_.storedName()));

    std::shared_ptr<WebView> webView = ports_.webViews->makeWebView(configuration);
    webView->setDrawsBackground(false);
    webView->setUnderPageBackgroundColor(Color::black());
    webView->setAllowsBackForwardNavigationGestures(false);

    std::weak_ptr<WebViewController> weak = weak_from_this();
    themeColorObservation_ = webView->observeThemeColor([weak] {
        if (auto self = weak.lock()) self->followPageColor();
    });
    webView->setNavigationDelegate(weak);
    webView->setUIDelegate(weak);
    webView->setInspectable(false);

    bridge_->webView = webView;
    bridge_->setVpn(vpn_);
    // Captures the workspace alone, so opening a URL does not depend on the controller or keep it
    // alive.
    bridge_->onOpenURL = [workspace = ports_.workspace](const Url& url) { workspace->openURL(url); };
    return webView;
}

// Does nothing until the view is in a window. Besides theme colour changes, `hideError` calls this
// to replace the black that `showError` sets.
void WebViewController::followPageColor() {
    auto window = view_ ? view_->window() : nullptr;
    if (!window) return;
    std::optional<Color> theme = webView_ ? webView_->themeColor() : std::nullopt;
    window->setBackgroundColor(theme.value_or(Color::black()));
}

void WebViewController::load() {
    hideError();
    // Repeated on each load because the environment may have changed since the web view was made.
    bridge_->installScript(environment_);
    std::optional<Url> url = environment_.url();
    if (!url) {
        showError(std::string(noBundledUIMessage));
        return;
    }
    HttpRequest request(*url);
    // Cached data is checked with the server before use, so a newly deployed page is not hidden by
    // an old copy.
    request.cachePolicy = HttpCachePolicy::reloadRevalidatingCacheData;
    request.timeoutInterval = loadTimeout;
    if (webView_) webView_->load(request);
}

void WebViewController::reload() {
    hideError();
    if (!webView_) return;
    // A web view without a URL has nothing to reload, so the environment's page is requested
    // instead.
    if (!webView_->url()) {
        load();
        return;
    }
    webView_->reload();
}

// The bridge holds the update controller weakly, and the update controller's hooks hold this
// object weakly, so neither keeps the other alive. Actions from the page go to `handle`; state
// changes travel back as an `onUpdate` call. Attaching another update controller redirects the
// page's actions to it.
void WebViewController::attach(const std::shared_ptr<UpdateController>& updates) {
    std::weak_ptr<UpdateController> weakUpdates = updates;
    bridge_->onUpdate = [weakUpdates](const std::string& action) {
        if (auto held = weakUpdates.lock()) held->handle(action);
    };
    std::weak_ptr<WebViewController> weak = weak_from_this();
    updates->pageDraws = [weak] {
        auto self = weak.lock();
        return self && self->bridge_->pageDrawsUpdates();
    };
    updates->pageReady = [weak] {
        auto self = weak.lock();
        return self && self->bridge_->pageReady();
    };
    updates->onChange = [weak](const UpdateState& state) {
        auto self = weak.lock();
        if (!self) return;
        // Starts as an object because a default `nlohmann::json` is null; a state without entries
        // thus reaches the page as {}.
        nlohmann::json page = nlohmann::json::object();
        for (const auto& [key, value] : state.page()) page[key] = value;
        self->bridge_->evaluate(PageCall::script("onUpdate", page));
    };
}

std::string WebViewController::environmentLine(const AppEnvironment& environment) {
    switch (environment.kind()) {
        case AppEnvironment::Case::custom:
            return "Environment: Custom URL";
        case AppEnvironment::Case::production:
            return "Environment: Production";
        case AppEnvironment::Case::sandbox:
            return "Environment: Sandbox";
        case AppEnvironment::Case::bundled:
            return "Environment: Bundled";
    }
    // Reached only if `kind()` returns a value outside the four cases. With no `default` label,
    // compilers can warn when a new case is left unhandled.
    return "Environment: ";
}

void WebViewController::showError(const std::string& message) {
    // The manager's answer comes later and leaves the overlay as it is filled now.
    vpn_->refresh();
    // Hidden only in the disconnected state, so the button is also offered while a connection is
    // still being set up.
    errorView_->disconnectButton->setHidden(vpn_->state() == VPNManager::State::disconnected);
    errorView_->environmentLabel->setStringValue(environmentLine(environment_));
    std::optional<Url> url = environment_.url();
    errorView_->urlLabel->setStringValue(url ? url->absoluteString() : std::string(noURLLine));
    errorView_->messageLabel->setStringValue(message);
    errorView_->setHidden(false);
    if (auto window = view_ ? view_->window() : nullptr) window->setBackgroundColor(Color::black());
}

// The overlay is hidden even when it was not showing, so callers need not check first.
void WebViewController::hideError() {
    errorView_->setHidden(true);
    followPageColor();
}

void WebViewController::didBecomeActive() {
    // The flag is cleared first, so one request leads to one reload. The foreground script is
    // skipped in that case, since the page starts afresh anyway; otherwise it runs only once the
    // page is ready.
    if (needsReloadOnActive_) {
        needsReloadOnActive_ = false;
        reload();
    } else if (bridge_->pageReady()) {
        bridge_->evaluate(std::string(foregroundScript));
    }
}

void WebViewController::popUpEnvironmentItems(const std::shared_ptr<View>& button) {
    if (!environmentItems || !button) return;
    Menu menu;
    menu.items = environmentItems();
    // The offset is the button's height plus a gap of 4: a button 28 high gives {0, 32}.
    ports_.popUpMenus->popUp(menu, button, {0, button->frameSize().height + 4});
}

}  // namespace norv
