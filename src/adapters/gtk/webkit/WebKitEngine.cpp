#include "adapters/gtk/webkit/WebKitEngine.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <set>

#include "adapters/gtk/toolkit/WeakSignal.h"
#include "adapters/gtk/webkit/GtkWebView.h"
#include "adapters/gtk/webkit/WebKitContentController.h"
#include "adapters/gtk/webkit/WebProcessMessages.h"

namespace norv {
WebKitEngine::WebKitEngine(WebKitWebContext* context) : context_(context) {}

std::shared_ptr<WebKitEngine> WebKitEngine::create(Options options) {
    WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
        "base-data-directory", options.dataFolder ? options.dataFolder->c_str() : nullptr,
        "base-cache-directory", options.cacheFolder ? options.cacheFolder->c_str() : nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(store);
    g_object_unref(store);
    // The window shows one web application; keep what it loaded for its reloads.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    webkit_web_context_set_web_extensions_directory(context, options.webExtensionsFolder.c_str());

    // The signal handler below needs a weak pointer, so the engine must be owned by a shared_ptr
    // before it is connected. The constructor is private, which rules out make_shared.
    std::shared_ptr<WebKitEngine> engine(new WebKitEngine(context));
    // Each web process is told the handler names when it starts: at the first load, after a
    // crash, and when a navigation swaps in a new process (a page that asks for an opener policy
    // of its own; the views keep other navigations in the process that asked for them).
    connectWeak(context, "initialize-web-extensions",
                G_CALLBACK(+[](WebKitWebContext* context, std::weak_ptr<WebKitEngine>* weak) {
                    // The engine owns the context, so a strong pointer held by the context's
                    // handler would keep both alive for good.
                    auto self = weak->lock();
                    if (!self) return;
                    GVariantBuilder names;
                    g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
                    for (const std::string& name : self->handlerNames()) g_variant_builder_add(&names, "s", name.c_str());
                    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                                   g_variant_builder_end(&names));
                }),
                std::weak_ptr<WebKitEngine>(engine));
    return engine;
}

WebKitEngine::~WebKitEngine() { g_object_unref(context_); }

std::shared_ptr<WebKitContentController> WebKitEngine::makeUserContentController() {
    auto controller = std::make_shared<WebKitContentController>();
    // Dropping expired entries whenever one is added keeps the list from growing with every
    // controller ever made.
    std::erase_if(controllers_, [](const auto& weak) { return weak.expired(); });
    controllers_.push_back(controller);
    return controller;
}

std::vector<std::string> WebKitEngine::handlerNames() const {
    // The set merges a name used by several controllers: {a, b} and {b, c} give a, b, c.
    std::set<std::string> names;
    for (const auto& weak : controllers_) {
        if (auto controller = weak.lock()) {
            for (std::string& name : controller->handlerNames()) names.insert(std::move(name));
        }
    }
    return {names.begin(), names.end()};
}

std::shared_ptr<WebView> WebKitEngine::makeWebView(const WebViewConfiguration& configuration) {
    return GtkWebView::create(shared_from_this(), configuration);
}

}  // namespace norv
