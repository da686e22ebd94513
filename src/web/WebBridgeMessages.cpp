// The bridge's handlers of the "native" messages other than "ready" and "fetch".
#include "web/WebBridge.h"

#include "foundation/Text.h"
#include "web/MessageRendering.h"
#include "web/PageCall.h"

namespace norv {
namespace {

// The text under `key` when the payload is an object holding one there.
std::optional<std::string> stringValue(const nlohmann::json& payload, std::string_view key) {
    if (!payload.is_object()) return std::nullopt;
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The returned pointer points into `payload`, so it is valid only while that value lives
// unchanged. It is null when the key is absent or holds something other than an object. No
// is_object() check comes first because find() on a JSON value that is not an object returns
// end().
const nlohmann::json* objectValue(const nlohmann::json& payload, std::string_view key) {
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_object()) return nullptr;
    return &*found;
}

// "openURL" and "haptic" take their text from the payload's key or from a bare string payload.
std::optional<std::string> keyedOrBareString(const nlohmann::json* payload, std::string_view key) {
    if (!payload) return std::nullopt;
    // The key wins over the bare form. An object whose key holds a non-string, such as {"url": 5},
    // passes both tests and yields nothing.
    if (std::optional<std::string> keyed = stringValue(*payload, key)) return keyed;
    if (payload->is_string()) return payload->get<std::string>();
    return std::nullopt;
}

}  // namespace

// A payload without a text "action" counts as the empty action and ends in the unknown-action log
// line.
void WebBridge::handleVpn(const nlohmann::json& payload) {
    const std::string action = stringValue(payload, "action").value_or("");
    if (!vpn_) {
        log("[bridge] vpn '" + action + "' ignored: no VPNManager");
        return;
    }
    if (action == "connect") {
        const nlohmann::json* credentials = objectValue(payload, "credentials");
        if (!credentials) {
            log("[bridge] vpn connect without credentials; payload keys=" + MessageRendering::sortedKeys(payload));
            // The page is sent a disconnected state with an error text, so a connect that never
            // reached the manager still gets an answer.
            evaluate(vpnStateJS(VPNManager::State::disconnected, std::nullopt, "connect: credentials missing",
                                std::nullopt));
            return;
        }
        const nlohmann::json* server = objectValue(payload, "server");
        const nlohmann::json* failover = objectValue(payload, "failover");
        // The manager may call back into the bridge within the call; it holds its own copy.
        std::shared_ptr<VPNManager> manager = vpn_;
        // A missing server becomes an empty object, while a missing failover or destination stays
        // an empty optional, so the manager can tell those two from present ones.
        manager->connect(*credentials, server ? *server : nlohmann::json::object(), stringValue(payload, "destinationId"),
                         failover ? std::optional<nlohmann::json>(*failover) : std::nullopt);
    } else if (action == "disconnect") {
        std::shared_ptr<VPNManager> manager = vpn_;
        manager->disconnect();
    } else if (action == "status") {
        std::shared_ptr<VPNManager> manager = vpn_;
        manager->refresh();
        // The state is pushed here as well, so the answer to "status" does not depend on refresh()
        // reporting a change.
        pushVpnState();
    } else {
        log("[bridge] vpn: unknown action '" + action + "'");
    }
}

void WebBridge::handleActivity() {
    // Before the page is ready the request is dropped without a log line or a later retry.
    if (pageReady_) evaluate(std::string(liveActivityScript));
}

// A null payload, text that does not parse, a URL without a scheme and a scheme other than http or
// https all fall through to the log line at the end.
void WebBridge::handleOpenURL(const nlohmann::json* payload) {
    if (std::optional<std::string> text = keyedOrBareString(payload, "url")) {
        if (std::optional<Url> url = Url::parse(*text); url && url->scheme()) {
            const std::string scheme = Text::lowercased(*url->scheme());
            if (scheme == "http" || scheme == "https") {
                if (onOpenURL) onOpenURL(*url);
                return;
            }
        }
    }
    log("[bridge] openURL: ignoring " + MessageRendering::debug(payload));
}

void WebBridge::handleHaptic(const nlohmann::json* payload) {
    // Only "selection" gets a pattern of its own; "light", a missing payload and unknown styles
    // all give the generic one.
    const std::string style = keyedOrBareString(payload, "style").value_or("light");
    ports_.hapticFeedback->perform(
        style == "selection" ? HapticFeedbackPerformer::Pattern::alignment : HapticFeedbackPerformer::Pattern::generic,
        HapticFeedbackPerformer::PerformanceTime::now);
}

void WebBridge::handleDock(const nlohmann::json& payload) {
    if (onDock) onDock(payload);
}

// Both branches answer "failed", so the page's onPurchase always hears back; they differ in the
// message, and the plan is echoed only when authPageTrusted() holds.
void WebBridge::handlePurchase(const nlohmann::json& payload) {
    const std::optional<std::string> plan = stringValue(payload, "plan");
    log("[bridge] purchase " + stringValue(payload, "action").value_or("?") + " " + plan.value_or(""));
    nlohmann::json answer = {{"result", "failed"}};
    if (authPageTrusted()) {
        answer["message"] = "No store on this device";
        if (plan) answer["plan"] = *plan;
    } else {
        log("[bridge] purchase: refused for host " + currentHostForLog());
        answer["message"] = "This page may not buy";
    }
    evaluate(PageCall::script("onPurchase", answer));
}

void WebBridge::handleUpdate(const nlohmann::json& payload) {
    const std::string action = stringValue(payload, "action").value_or("");
    // This test comes before the page check, so an unknown action is logged as ignored, not
    // refused, whichever page sent it.
    if ((action != "status" && action != "check" && action != "install") || !onUpdate) {
        log("[bridge] update '" + action + "' ignored");
        return;
    }
    if (!authPageTrusted()) {
        log("[bridge] update: refused for host " + currentHostForLog());
        return;
    }
    // Only "status" sets the flag, and it is set before the callback so that code run from
    // onUpdate already sees it.
    if (action == "status") pageDrawsUpdates_ = true;
    onUpdate(action);
}

void WebBridge::handleBackground(const nlohmann::json& payload) {
    if (!authPageTrusted()) {
        log("[bridge] background: refused for host " + currentHostForLog());
        return;
    }
    const auto quitOnClose = payload.find("quitOnClose");
    // The setting is stored only for action "set" with a real boolean; "true" as text or the
    // number 1 leaves it untouched. On a payload that is not an object, find() returned end(), so
    // the iterator is not dereferenced.
    if (stringValue(payload, "action") == "set" && quitOnClose != payload.end() && quitOnClose->is_boolean()) {
        ports_.userDefaults->standard()->setBoolean(quitOnCloseKey, quitOnClose->get<bool>());
    }
    // Reached whether or not something was stored, so any other action works as a query for the
    // present setting.
    pushBackground();
}

}  // namespace norv
