// The controller of the main window's content: the web view with its configuration, the objects
// behind the page (the script bridge, the VPN manager, the error overlay) and the environment
// whose page it shows. It loads and reloads the page, shows and hides the overlay, passes the
// update state to the page, tells the page when the application comes to the front and asks for
// a custom web-application URL. As the web view's navigation and UI delegate it decides which
// navigations stay in the window, turns HTTP errors and load failures into the overlay, recovers
// from an ended web content process and never opens a second window.
//
// Every navigation, response and request for a window comes from a page that may be hostile:
// what stays in the window is decided by the environment's host policy alone, and what leaves it
// goes only to the default application for web and mail links.
//
// Threading: main thread only. Every callback it leaves behind (overlay buttons, the delayed
// load, the theme-colour observation, the activation observation, the sheets, the update hooks)
// holds it weakly and does nothing once it is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Alerts.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/ContainerView.h"
#include "platform/DarwinNotify.h"
#include "platform/HapticFeedbackPerformer.h"
#include "platform/HttpSessionFactory.h"
#include "platform/KeyValueObservation.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Menu.h"
#include "platform/NetworkExtension.h"
#include "platform/NotificationCenter.h"
#include "platform/PopUpMenus.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotifications.h"
#include "platform/ViewFactory.h"
#include "platform/WebView.h"
#include "platform/WebViewFactory.h"
#include "platform/WebViewNavigationDelegate.h"
#include "platform/WebViewUIDelegate.h"
#include "platform/WebViewUserContentController.h"
#include "platform/Workspace.h"
#include "shell/ErrorView.h"
#include "tunnel/VPNManager.h"
#include "web/AppEnvironment.h"
#include "web/WebBridge.h"

namespace norv {

class SystemExtension;
class UpdateController;

class WebViewController final : public WebViewNavigationDelegate,
                                public WebViewUIDelegate,
                                public std::enable_shared_from_this<WebViewController> {
public:
    // Every port is required.
    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Log> log;
        // The standard suite: the stored environment and the last custom URL.
        std::shared_ptr<UserDefaultsProvider> userDefaults;
        // The default centre: the application's activation, the VPN status changes.
        std::shared_ptr<NotificationCenter> notificationCenter;
        std::shared_ptr<Application> application;
        std::shared_ptr<AlertPresenter> alerts;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<ViewFactory> views;
        std::shared_ptr<WebViewFactory> webViews;
        std::shared_ptr<PopUpMenus> popUpMenus;
        // For the bridge.
        std::shared_ptr<HttpSessionFactory> httpSessions;
        std::shared_ptr<const Bundle> mainBundle;
        std::shared_ptr<HapticFeedbackPerformer> hapticFeedback;
        // Made with the web view's engine; it goes into the web view's configuration.
        std::shared_ptr<WebViewUserContentController> contentController;
        // For the VPN manager.
        std::shared_ptr<NetworkExtension> networkExtension;
        std::shared_ptr<UserNotifications> userNotifications;
        std::shared_ptr<DarwinNotify> darwinNotify;
        std::shared_ptr<SystemExtension> systemExtension;
        // The sign-in broker the bridge hands "auth" to; the controller gives it its window and
        // the environment's URL.
        std::shared_ptr<NativeAuth> nativeAuth;
    };

    static constexpr std::string_view noBundledUIMessage =
        "This build has no bundled web UI. Pick an environment from the Develop menu.";
    static constexpr std::string_view noURLLine = "(no URL in this build)";
    static constexpr std::string_view defaultCustomURL = "http://localhost:8080/";
    static constexpr Size rootViewSize{1120, 780};
    static constexpr Seconds loadTimeout{30};
    // How long "Disconnect VPN and retry" waits after asking the VPN to disconnect.
    static constexpr Seconds reloadAfterDisconnect{1.5};

    // Makes the bridge, the VPN manager (which starts following the tunnel at once) and the
    // overlay, and reads the stored environment. The view is built on the first `view()`.
    static std::shared_ptr<WebViewController> create(Ports ports);
    ~WebViewController() override;
    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    // The fields, in the order they are set.
    const std::shared_ptr<WebBridge>& bridge() const { return bridge_; }
    const std::shared_ptr<VPNManager>& vpn() const { return vpn_; }
    // None until the view is loaded; never replaced afterwards.
    const std::shared_ptr<WebView>& webView() const { return webView_; }
    const std::shared_ptr<ErrorView>& errorView() const { return errorView_; }
    const AppEnvironment& environment() const { return environment_; }
    // Changed by the application delegate's environment actions, which then call `load()`.
    void setEnvironment(AppEnvironment environment) { environment_ = std::move(environment); }
    bool needsReloadOnActive() const { return needsReloadOnActive_; }

    // The three environment items of the main menu for "Switch environment", set by the
    // application delegate. While unset the button does nothing.
    std::function<std::vector<MenuItem>()> environmentItems;

    // The root view, built with the web view and the overlay on first use; the first use also
    // starts the first load.
    const std::shared_ptr<ContainerView>& view();
    bool isViewLoaded() const { return static_cast<bool>(view_); }

    // Loads the environment's page, or shows the no-URL error for the environment without one.
    void load();
    // Reloads the current page; loads the environment's page when there is none yet.
    void reload();
    // Wires an update controller to the bridge both ways.
    void attach(const std::shared_ptr<UpdateController>& updates);
    void showError(const std::string& message);
    void hideError();
    void didBecomeActive();
    // Asks for a custom web-application URL in a sheet on the view's window.
    void promptCustomURL();

    // Navigation delegate.
    void decidePolicyForNavigationAction(WebView& webView, const WebNavigationAction& navigationAction,
                                         ActionDecisionHandler decisionHandler) override;
    NavigationActionPolicy mainFramePolicy(const WebNavigationAction& navigationAction) override;
    void decidePolicyForNavigationResponse(WebView& webView, const WebNavigationResponse& navigationResponse,
                                           ResponseDecisionHandler decisionHandler) override;
    void didStartProvisionalNavigation(WebView& webView) override;
    void didFail(WebView& webView, const PlatformError& error) override;
    void didFailProvisionalNavigation(WebView& webView, const PlatformError& error) override;
    void webContentProcessDidTerminate(WebView& webView) override;
    // UI delegate: never a new web view.
    std::shared_ptr<WebView> createWebView(WebView& webView, const WebNavigationAction& navigationAction) override;

    // "Environment: " and the environment's name as the overlay shows it.
    static std::string environmentLine(const AppEnvironment& environment);
    // The custom URL the sheet accepts from the typed text, none for any other text.
    static std::optional<Url> acceptedCustomURL(std::string_view text);

private:
    explicit WebViewController(Ports ports);

    void loadView();
    void viewDidLoad();
    std::shared_ptr<WebView> makeWebView();
    void handle(const PlatformError& error);
    void popUpEnvironmentItems(const std::shared_ptr<View>& button);
    // The sheet ended with "Load": accepts the text or tells why not.
    void customURLLoad(const std::string& text, const std::shared_ptr<Window>& window);
    std::string proposedCustomURL() const;
    // The window's background follows the page: its theme colour, or black without one.
    void followPageColor();
    // What the action policy does besides its answer.
    enum class ActionOutcome { allow, refuseUnreadable, openOutside };
    ActionOutcome actionOutcome(const WebNavigationAction& navigationAction) const;
    void openOutside(const Url& url);
    std::shared_ptr<UserDefaults> standardDefaults() const;

    Ports ports_;
    // Set in this order.
    std::shared_ptr<WebBridge> bridge_;
    std::shared_ptr<VPNManager> vpn_;
    std::shared_ptr<WebView> webView_;
    std::shared_ptr<ErrorView> errorView_;
    AppEnvironment environment_;
    bool needsReloadOnActive_ = false;
    std::unique_ptr<KeyValueObservation> themeColorObservation_;

    std::shared_ptr<ContainerView> view_;
    std::unique_ptr<NotificationObservation> activeObservation_;
};

}  // namespace norv
