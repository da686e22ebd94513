// A user content controller that keeps its handlers and user scripts for the test to inspect,
// and posts messages to a handler as a page would, from a frame the test chooses.
//
// Threading: the test thread, like the main thread of the real one.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WebViewUserContentController.h"

namespace norv {

class FakeWebViewUserContentController final : public WebViewUserContentController {
public:
    void add(std::shared_ptr<WebViewScriptMessageHandler> scriptMessageHandler, std::string_view name) override;
    void addUserScript(WebViewUserScript userScript) override;
    void removeAllUserScripts() override;

    // Delivers `body` to the handler registered under `handlerName`, from a frame that is or is
    // not the main frame, with the given security-origin host. False when no handler has that name.
    bool post(std::string_view handlerName, nlohmann::json body, bool isMainFrame, std::string securityOriginHost);

    std::vector<std::string> handlerNames() const;
    const std::vector<WebViewUserScript>& userScripts() const { return userScripts_; }
    int removeAllCount() const { return removeAllCount_; }

private:
    std::map<std::string, std::shared_ptr<WebViewScriptMessageHandler>, std::less<>> handlers_;
    std::vector<WebViewUserScript> userScripts_;
    int removeAllCount_ = 0;
};

}  // namespace norv
