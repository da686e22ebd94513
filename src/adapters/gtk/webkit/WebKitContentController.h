// The user content controller over a WebKitUserContentManager: user scripts go to WebKit, and
// the script message handlers stay here. Their names reach the pages through the web-process
// module (WebProcessMessages.h), which posts each message back with its frame; the web view
// hands it to `deliver`.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/WebViewUserContentController.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace norv {

class WebKitContentController final : public WebViewUserContentController,
                                      public std::enable_shared_from_this<WebKitContentController> {
public:
    WebKitContentController();
    ~WebKitContentController() override;
    WebKitContentController(const WebKitContentController&) = delete;
    WebKitContentController& operator=(const WebKitContentController&) = delete;

    void add(std::shared_ptr<WebViewScriptMessageHandler> scriptMessageHandler, std::string_view name) override;
    void addUserScript(WebViewUserScript userScript) override;
    void removeAllUserScripts() override;

    WebKitUserContentManager* manager() const { return manager_; }
    std::vector<std::string> handlerNames() const;
    // Hands a page's message to the handler registered under its name; false when none is.
    bool deliver(const WebViewScriptMessage& message);
    // Called after each new name, so that live web processes learn it.
    std::function<void()> onHandlerNamesChanged;

private:
    WebKitUserContentManager* manager_;
    std::map<std::string, std::shared_ptr<WebViewScriptMessageHandler>, std::less<>> handlers_;
};

}  // namespace norv
