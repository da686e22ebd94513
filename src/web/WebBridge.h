// The script bridge: the page in the main window drives the native side by posting messages to
// the handlers "native" and "log", and hears back through calls of optional callbacks on
// `window.norv`.
//
// Every message is untrusted input. Only the main frame of one of the application's own hosts
// gets through the gate; a privileged action (update actions, the quit-on-close setting, the
// store answer of a purchase, sign-in) also needs a page on a host that may sign in. Anything
// malformed, unknown or refused writes one log line and changes nothing.
//
// Calls into the page wait, in order and without a bound, until the current document has said
// "ready"; a call made for one document reaches the next document that says "ready". Work the
// page starts is tied to its document by `documentGeneration`, which the navigation delegate
// raises at each navigation.
//
// Threading: main thread only, like the web view that delivers the messages. The one exception
// is a guarded fetch's completion, which builds its answer on the HTTP session's thread and
// steps to the main queue before it touches the bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Bundle.h"
#include "platform/HapticFeedbackPerformer.h"
#include "platform/HttpSessionFactory.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/WebView.h"
#include "platform/WebViewScriptMessageHandler.h"
#include "platform/WebViewUserContentController.h"
#include "tunnel/TunnelStatus.h"
#include "tunnel/VPNManager.h"
#include "web/AppEnvironment.h"
#include "web/NativeAuth.h"

namespace norv {

class WebBridge final : public WebViewScriptMessageHandler, public std::enable_shared_from_this<WebBridge> {
public:
    // Every port is required but `nativeAuth`.
    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Log> log;
        // The standard suite holds the quit-on-close setting.
        std::shared_ptr<UserDefaultsProvider> userDefaults;
        // One ephemeral session per guarded fetch.
        std::shared_ptr<HttpSessionFactory> httpSessions;
        // The main bundle, whose version the injected script tells the page.
        std::shared_ptr<const Bundle> mainBundle;
        std::shared_ptr<HapticFeedbackPerformer> hapticFeedback;
        // Made by the program with the web view's engine; the web view controller puts it into
        // the web view's configuration.
        std::shared_ptr<WebViewUserContentController> contentController;
        // The one sign-in broker, for the life of the process. Without one (a program that does
        // not wire sign-in) a trusted page's "auth" is logged and left unanswered.
        std::shared_ptr<NativeAuth> nativeAuth;
    };

    static constexpr std::string_view nativeHandlerName = "native";
    static constexpr std::string_view logHandlerName = "log";
    // Standard user defaults: whether closing the main window quits the application.
    static constexpr std::string_view quitOnCloseKey = "norv.quitOnClose";
    static constexpr std::string_view liveActivityScript =
        "window.norv?.onLiveActivity?.({\"enabled\":false,\"available\":false,\"reason\":\"macOS\"});";

    // Registers the "native" and "log" handlers with the content controller, each through a
    // forwarder that holds the bridge weakly, so the controller never keeps the bridge alive.
    static std::shared_ptr<WebBridge> create(Ports ports);
    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;

    // Set by the web view controller.
    std::weak_ptr<WebView> webView;
    // Receives "dock" payloads; nothing in the application sets it.
    std::function<void(const nlohmann::json& payload)> onDock;
    // Opens a web URL outside the application.
    std::function<void(const Url& url)> onOpenURL;
    // Receives the page's update actions: "status", "check" or "install".
    std::function<void(const std::string& action)> onUpdate;
    // Called after each VPN change has been pushed to the page.
    std::function<void(VPNManager& manager)> onVpnChange;

    bool pageDrawsUpdates() const { return pageDrawsUpdates_; }
    void setPageDrawsUpdates(bool value) { pageDrawsUpdates_ = value; }
    const std::shared_ptr<VPNManager>& vpn() const { return vpn_; }
    // Hooks the manager's change callback: each change is pushed to the page, then handed to
    // `onVpnChange`.
    void setVpn(std::shared_ptr<VPNManager> manager);
    bool pageReady() const { return pageReady_; }
    void setPageReady(bool value) { pageReady_ = value; }
    bool staff() const { return staff_; }
    const std::optional<std::string>& environmentHost() const { return environmentHost_; }
    std::int64_t documentGeneration() const { return documentGeneration_; }
    void setDocumentGeneration(std::int64_t value) { documentGeneration_ = value; }
    const std::vector<std::string>& pending() const { return pending_; }
    const std::shared_ptr<WebViewUserContentController>& contentController() const { return contentController_; }
    const std::shared_ptr<NativeAuth>& nativeAuth() const { return ports_.nativeAuth; }

    // Follows the environment being loaded: its host becomes the environment host of the gate,
    // and its information script replaces every user script, for the main frame at document
    // start.
    void installScript(const AppEnvironment& environment);
    // Runs a page call now when the page is ready and the web view exists, else queues it.
    void evaluate(std::string script);
    // Whether the web view's current page may use the privileged actions.
    bool authPageTrusted() const;

    // The entry of both handlers: the gate, then the handler's work.
    void userContentController(WebViewUserContentController& controller,
                               const WebViewScriptMessage& didReceive) override;

    // The document-start script that defines `window.norvNative` on own hosts only. Reads the
    // bundle's versions and the tunnel engine each time.
    static std::string injectedSource(const AppEnvironment& environment, const Bundle& mainBundle);
    // The `onVpnState` call for a state, a destination, an error and a tunnel status.
    static std::string vpnStateJS(VPNManager::State status, const std::optional<std::string>& destinationId,
                                  const std::optional<std::string>& error, const std::optional<TunnelStatus>& tunnel);

private:
    explicit WebBridge(Ports ports);

    void dispatch(const std::string& name, const nlohmann::json* payload, const std::string& originHost);
    void handleReady(const nlohmann::json& payload, const std::string& originHost);
    void handleVpn(const nlohmann::json& payload);
    void handleOpenURL(const nlohmann::json* payload);
    void handleHaptic(const nlohmann::json* payload);
    void handleActivity();
    void handleDock(const nlohmann::json& payload);
    void handlePurchase(const nlohmann::json& payload);
    void handleUpdate(const nlohmann::json& payload);
    void handleBackground(const nlohmann::json& payload);
    void handleAuth(const nlohmann::json& payload);
    // The page's answer to an attempt that a document of `generation` started.
    void answerAuth(std::int64_t generation, const std::string& provider, const NativeAuth::Result& result);
    void handleFetch(const nlohmann::json& payload);
    // Adds the identifier to a fetch answer and evaluates its `onFetch` call on the main queue,
    // while the bridge exists. Safe on any thread.
    static void reply(std::weak_ptr<WebBridge> bridge, MainQueue& mainQueue, const std::string& fetchId,
                      nlohmann::json answer);

    void pushVpnState();
    void pushBackground();
    // The web view's current host for the refusal lines, "?" when there is none.
    std::string currentHostForLog() const;
    void log(std::string_view line) const;

    Ports ports_;
    bool pageDrawsUpdates_ = false;
    std::shared_ptr<VPNManager> vpn_;
    bool pageReady_ = false;
    bool staff_ = false;
    std::optional<std::string> environmentHost_;
    std::int64_t documentGeneration_ = 0;
    std::vector<std::string> pending_;
    std::shared_ptr<WebViewUserContentController> contentController_;
};

}  // namespace norv
