/*
 * Keeps script message handlers in a map by name and user scripts in a list in the order added.
 * Posting looks up the name and calls the handler directly, so its effects are visible when `post`
 * returns.
 */
#include "support/FakeWebViewUserContentController.h"

#include <stdexcept>
#include <utility>

namespace norv {

void FakeWebViewUserContentController::add(std::shared_ptr<WebViewScriptMessageHandler> scriptMessageHandler,
                                           std::string_view name) {
    // A second registration under one name is a programming error in the real engine too.
    if (!handlers_.emplace(std::string(name), std::move(scriptMessageHandler)).second) {
        // A failed `emplace` leaves the first handler registered, so it still receives messages
        // after the throw.
        throw std::logic_error("script message handler registered twice: " + std::string(name));
    }
}

void FakeWebViewUserContentController::addUserScript(WebViewUserScript userScript) {
    userScripts_.push_back(std::move(userScript));
}

void FakeWebViewUserContentController::removeAllUserScripts() {
    userScripts_.clear();
    // Counts each call, even with no scripts to remove, so a test can tell a clearing from a list
    // that was never filled.
    ++removeAllCount_;
}

bool FakeWebViewUserContentController::post(std::string_view handlerName, nlohmann::json body, bool isMainFrame,
                                            std::string securityOriginHost) {
    auto found = handlers_.find(handlerName);
    if (found == handlers_.end()) return false;
    // The handler may outlive this call's map entry only through its own references.
    std::shared_ptr<WebViewScriptMessageHandler> handler = found->second;
    handler->userContentController(
        *this, WebViewScriptMessage{std::string(handlerName), std::move(body),
                                    WebViewFrameInfo{isMainFrame, std::move(securityOriginHost)}});
    return true;
}

std::vector<std::string> FakeWebViewUserContentController::handlerNames() const {
    std::vector<std::string> names;
    // Names come out in the map's sorted order, not in order of registration.
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

}  // namespace norv
