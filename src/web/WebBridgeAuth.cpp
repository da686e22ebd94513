// The bridge's "auth" message: a page that may sign in hands the attempt to the sign-in broker
// and hears the answer through `onAuth`, if its document is still the one shown.
#include "web/MessageRendering.h"
#include "web/PageCall.h"
#include "web/WebBridge.h"

namespace norv {
namespace {

std::optional<std::string> stringMember(const nlohmann::json& payload, std::string_view key) {
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

nlohmann::json refusal(const std::string& provider) {
    return {{"provider", provider}, {"error", "unavailable"}, {"message", "this page may not sign in"}};
}

}  // namespace

void WebBridge::handleAuth(const nlohmann::json& payload) {
    const std::string provider = stringMember(payload, "provider").value_or("");
    const std::optional<std::string> nonce = stringMember(payload, "nonce");
    if (stringMember(payload, "action") != "start" || !nonce) {
        const auto action = payload.find("action");
        log("[bridge] auth: ignoring action " + MessageRendering::debug(action == payload.end() ? nullptr : &*action));
        return;
    }
    log("[bridge] auth start " + provider);
    if (!authPageTrusted()) {
        log("[bridge] auth: refused for host " + currentHostForLog());
        evaluate(PageCall::script("onAuth", refusal(provider)));
        return;
    }
    // A program that wires no broker leaves the attempt unanswered, as before sign-in existed.
    if (!ports_.nativeAuth) return;
    // The answer is logged even when the bridge has gone; only the page call needs it.
    ports_.nativeAuth->start(provider, *nonce,
                             [weak = weak_from_this(), log = ports_.log, provider, generation = documentGeneration_](
                                 const NativeAuth::Result& result) {
                                 const auto error = result.find("error");
                                 log->line("[bridge] auth " + provider + ": " +
                                           (error != result.end() && error->is_string() ? error->get<std::string>()
                                                                                        : "token"));
                                 if (auto self = weak.lock()) self->answerAuth(generation, provider, result);
                             });
}

void WebBridge::answerAuth(std::int64_t generation, const std::string& provider, const NativeAuth::Result& result) {
    if (!pageReady_ || documentGeneration_ != generation) return;
    evaluate(PageCall::script("onAuth", authPageTrusted() ? result : refusal(provider)));
}

}  // namespace norv
