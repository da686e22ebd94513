/*
 * Checks the frame and host of each message from the page, then hands it to a handler by name, and
 * sends script calls back. Messages reach userContentController through the weak forwarders that
 * create registers. Scripts leave through evaluate, which queues them while pageReady_ is false or
 * the web view is gone; handleReady empties the queue. installScript stores the environment host
 * used by the host check and the sign-in test, so it belongs before the load it is meant for.
 */
#include "web/WebBridge.h"

#include <utility>

#include "foundation/Json.h"
#include "foundation/LogText.h"
#include "web/MessageRendering.h"
#include "web/PageCall.h"

namespace norv {
namespace {

// The content controller holds its handlers strongly; this forwarder keeps the bridge from being
// held by its own controller.
class WeakHandler final : public WebViewScriptMessageHandler {
public:
    explicit WeakHandler(std::weak_ptr<WebViewScriptMessageHandler> target) : target_(std::move(target)) {}

    void userContentController(WebViewUserContentController& controller,
                               const WebViewScriptMessage& didReceive) override {
        if (auto target = target_.lock()) target->userContentController(controller, didReceive);
    }

private:
    std::weak_ptr<WebViewScriptMessageHandler> target_;
};

const nlohmann::json& emptyObject() {
    static const nlohmann::json empty = nlohmann::json::object();
    return empty;
}

}  // namespace

WebBridge::WebBridge(Ports ports) : ports_(std::move(ports)), contentController_(ports_.contentController) {}

std::shared_ptr<WebBridge> WebBridge::create(Ports ports) {
    // The constructor is private, so std::make_shared cannot reach it. The shared_ptr also fills
    // weak_from_this, which the callbacks rely on and which is still empty inside the constructor.
    std::shared_ptr<WebBridge> bridge(new WebBridge(std::move(ports)));
    std::weak_ptr<WebViewScriptMessageHandler> target = bridge;
    bridge->contentController_->add(std::make_shared<WeakHandler>(target), nativeHandlerName);
    bridge->contentController_->add(std::make_shared<WeakHandler>(target), logHandlerName);
    return bridge;
}

void WebBridge::setVpn(std::shared_ptr<VPNManager> manager) {
    vpn_ = std::move(manager);
    if (!vpn_) return;
    // The bridge owns the manager and the manager owns this callback, so a strong capture would
    // keep both alive.
    vpn_->onChange = [weak = weak_from_this()](VPNManager& changed) {
        auto self = weak.lock();
        if (!self) return;
        self->pushVpnState();
        if (self->onVpnChange) self->onVpnChange(changed);
    };
}

void WebBridge::installScript(const AppEnvironment& environment) {
    environmentHost_ = environment.environmentHost();
    contentController_->removeAllUserScripts();
    contentController_->addUserScript(WebViewUserScript{injectedSource(environment, *ports_.mainBundle),
                                                        WebViewUserScript::InjectionTime::atDocumentStart,
                                                        /*forMainFrameOnly=*/true});
}

void WebBridge::evaluate(std::string script) {
    auto view = webView.lock();
    if (!pageReady_ || !view) {
        // Only handleReady empties this queue: a script put here because the view was gone waits
        // for the next "ready", even if pageReady_ is already true.
        pending_.push_back(std::move(script));
        return;
    }
    view->evaluateJavaScript(script, [weak = weak_from_this()](std::optional<PlatformError> error) {
        auto self = weak.lock();
        if (self && error) self->log("[bridge] evaluateJavaScript failed: " + error->localizedDescription);
    });
}

bool WebBridge::authPageTrusted() const {
    auto view = webView.lock();
    if (!view) return false;
    // Read afresh at each call, so the answer can change between the start of a sign-in and its
    // end; answerAuth asks again. No view or no URL counts as not trusted.
    std::optional<Url> url = view->url();
    if (!url) return false;
    return AppEnvironment::maySignIn(url->host(), environmentHost_);
}

std::string WebBridge::currentHostForLog() const {
    if (auto view = webView.lock()) {
        if (std::optional<Url> url = view->url(); url && url->host()) return *url->host();
    }
    return "?";
}

// The bridge's lines carry what pages send: escaped and cut at the length of one outside text.
void WebBridge::log(std::string_view line) const { ports_.log->line(LogText::outside(line)); }

void WebBridge::userContentController(WebViewUserContentController&, const WebViewScriptMessage& message) {
    const std::string& host = message.frameInfo.securityOriginHost;
    const bool isMainFrame = message.frameInfo.isMainFrame;
    // This comes ahead of the handler name, so "log" lines are held to it too, and a subframe is
    // dropped even when its host is an own host.
    if (!isMainFrame || !AppEnvironment::isOwnHost(host, environmentHost_)) {
        log("[bridge] dropped '" + message.name + "' from " + host +
            " (main frame: " + (isMainFrame ? "true" : "false") + ")");
        return;
    }
    if (message.name == logHandlerName) {
        log("[web] " + MessageRendering::text(message.body));
        return;
    }
    if (message.name != nativeHandlerName) return;

    const nlohmann::json& body = message.body;
    const auto name = body.is_object() ? body.find("name") : body.end();
    if (!body.is_object() || name == body.end() || !name->is_string()) {
        log("[bridge] malformed native message: " + MessageRendering::text(body));
        return;
    }
    const auto payload = body.find("payload");
    // A missing payload becomes a null pointer, while {"payload": null} becomes a pointer to a
    // JSON null; dispatch turns both into the empty object for handlers that take an object.
    dispatch(name->get<std::string>(), payload == body.end() ? nullptr : &*payload, host);
}

void WebBridge::dispatch(const std::string& name, const nlohmann::json* payload, const std::string& originHost) {
    // Every name but "openURL" and "haptic" reads its payload as an object, an empty one when it
    // is anything else.
    const nlohmann::json& object = payload && payload->is_object() ? *payload : emptyObject();
    if (name == "ready") return handleReady(object, originHost);
    if (name == "vpn") return handleVpn(object);
    if (name == "activity") return handleActivity();
    if (name == "openURL") return handleOpenURL(payload);
    if (name == "haptic") return handleHaptic(payload);
    if (name == "fetch") return handleFetch(object);
    if (name == "dock") return handleDock(object);
    if (name == "auth") return handleAuth(object);
    if (name == "purchase") return handlePurchase(object);
    if (name == "update") return handleUpdate(object);
    if (name == "background") return handleBackground(object);
    log("[bridge] native message '" + name + "' payload=" + MessageRendering::debug(payload));
}

void WebBridge::handleReady(const nlohmann::json& payload, const std::string& originHost) {
    const auto claim = payload.find("staff");
    // Only a JSON true counts: "true" or 1 gives false, and the type test keeps get<bool>() from
    // throwing. Worked out anew at each "ready", so a page without the claim clears an earlier
    // one.
    staff_ = AppEnvironment::maySignIn(originHost, environmentHost_) && claim != payload.end() &&
             claim->is_boolean() && claim->get<bool>();
    log(staff_ ? "[bridge] page ready (staff)" : "[bridge] page ready");
    // Set before the queue is run, or evaluate would put each script straight back.
    pageReady_ = true;
    // Emptied before the loop because evaluate may append to pending_ when the view is gone, which
    // would disturb a loop over that same vector.
    std::vector<std::string> queued = std::exchange(pending_, {});
    for (std::string& script : queued) evaluate(std::move(script));
    pushVpnState();
    evaluate(std::string(liveActivityScript));
    pushBackground();
}

void WebBridge::pushVpnState() {
    // A change before "ready" is skipped, not queued: handleReady pushes the current state after
    // the queued scripts.
    if (!pageReady_ || !vpn_) return;
    evaluate(vpnStateJS(vpn_->state(), vpn_->destinationId(), vpn_->lastError(), vpn_->tunnelStatus()));
}

void WebBridge::pushBackground() {
    if (!pageReady_) return;
    const bool quitOnClose = ports_.userDefaults->standard()->boolean(quitOnCloseKey).value_or(false);
    evaluate(std::string("window.norv?.onBackground?.({\"quitOnClose\":") + (quitOnClose ? "true" : "false") + "});");
}

std::string WebBridge::vpnStateJS(VPNManager::State status, const std::optional<std::string>& destinationId,
                                  const std::optional<std::string>& error, const std::optional<TunnelStatus>& tunnel) {
    // Absent values leave their key out instead of sending null. With no destination, error or
    // node address, 2 failovers and degraded false, the page gets just status, failovers 2 and
    // tunnelState.
    nlohmann::json state = nlohmann::json::object();
    state["status"] = std::string(VPNManager::rawValue(status));
    if (destinationId) state["destinationId"] = *destinationId;
    if (error) state["error"] = *error;
    if (tunnel) {
        if (tunnel->nodeAddress) state["nodeAddress"] = *tunnel->nodeAddress;
        state["failovers"] = tunnel->failovers;
        state["tunnelState"] = std::string(TunnelStatus::rawValue(tunnel->state));
        if (tunnel->degraded) state["tunnelDegraded"] = true;
    }
    return PageCall::script("onVpnState", state);
}

}  // namespace norv
