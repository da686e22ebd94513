// The web engine of the application's web views: one WebKitWebContext with its persistent
// website data store and the web-process module that tells the views which frame posted a
// script message. It makes the content controllers and the web views (`WebViewFactory`).
//
// Threading: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/WebViewFactory.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace norv {

class WebKitContentController;

class WebKitEngine final : public WebViewFactory, public std::enable_shared_from_this<WebKitEngine> {
public:
    struct Options {
        // The folder holding norv-web-extension.so. Without the module no page can post script
        // messages at all.
        std::filesystem::path webExtensionsFolder;
        // Where the persistent store keeps its data (cookies, local storage) and its cache; none
        // leaves them to WebKit's defaults under $XDG_DATA_HOME and $XDG_CACHE_HOME.
        std::optional<std::filesystem::path> dataFolder;
        std::optional<std::filesystem::path> cacheFolder;
    };

    static std::shared_ptr<WebKitEngine> create(Options options);
    ~WebKitEngine() override;
    WebKitEngine(const WebKitEngine&) = delete;
    WebKitEngine& operator=(const WebKitEngine&) = delete;

    // A controller for one web view's configuration.
    std::shared_ptr<WebKitContentController> makeUserContentController();
    std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;

    WebKitWebContext* context() const { return context_; }

private:
    explicit WebKitEngine(WebKitWebContext* context);
    // The names of every live controller, for a web process that is starting.
    std::vector<std::string> handlerNames() const;

    WebKitWebContext* context_;
    std::vector<std::weak_ptr<WebKitContentController>> controllers_;
};

}  // namespace norv
