/*
 * Keeps two things apart: user scripts are passed straight to a WebKit content manager, while
 * message handlers stay in a map from name to handler. `add` fills that map and `deliver` looks a
 * message's handler up again by name. The change callback runs once the new name is in the map, so
 * a listener that calls `handlerNames` already sees it.
 */
#include "adapters/gtk/webkit/WebKitContentController.h"

#include <webkit2/webkit2.h>

namespace norv {

WebKitContentController::WebKitContentController() : manager_(webkit_user_content_manager_new()) {}

WebKitContentController::~WebKitContentController() { g_object_unref(manager_); }

void WebKitContentController::add(std::shared_ptr<WebViewScriptMessageHandler> scriptMessageHandler,
                                  std::string_view name) {
    // The first handler under a name wins: a second `add` with that name is dropped and does not
    // run the callback.
    if (!scriptMessageHandler || name.empty() || handlers_.contains(name)) return;
    handlers_.emplace(std::string(name), std::move(scriptMessageHandler));
    if (onHandlerNamesChanged) onHandlerNamesChanged();
}

void WebKitContentController::addUserScript(WebViewUserScript userScript) {
    // The two null lists set no allowed or blocked addresses, so the script applies to pages of
    // any URI.
    WebKitUserScript* script = webkit_user_script_new(
        userScript.source.c_str(),
        userScript.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        userScript.injectionTime == WebViewUserScript::InjectionTime::atDocumentStart
            ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
            : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    // The manager holds its own reference once the script is added; this drops the one
    // webkit_user_script_new returned.
    webkit_user_script_unref(script);
}

void WebKitContentController::removeAllUserScripts() { webkit_user_content_manager_remove_all_scripts(manager_); }

std::vector<std::string> WebKitContentController::handlerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

bool WebKitContentController::deliver(const WebViewScriptMessage& message) {
    auto found = handlers_.find(message.name);
    if (found == handlers_.end()) return false;
    // The handler may add handlers while it runs; keep it alive through the call.
    std::shared_ptr<WebViewScriptMessageHandler> handler = found->second;
    handler->userContentController(*this, message);
    return true;
}

}  // namespace norv
