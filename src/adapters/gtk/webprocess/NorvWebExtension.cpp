// The module WebKitGTK loads into each web process of the application's web views. It gives
// every frame's document the script message handlers the web view registered and forwards each
// post to the web view with the frame that made it: whether it is the main frame, and the URI
// of its document. WebKitGTK's own handlers cannot say which frame posted, and the bridge must
// refuse cross-origin frames and foreign pages by what they are, not by what the view shows.
//
// It also stops, before it leaves, the first request of a main-frame navigation that the view
// named as one the main frame must not load: the view's navigation policy cannot tell the frame
// of a navigation, this module can once the request is about to be sent.
//
// Everything here runs on the web process's main thread.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "adapters/gtk/webkit/WebProcessMessages.h"

namespace {

namespace messages = norv::WebProcessMessages;

// The handler names of this process: from the initialization data, replaced by the view's
// later updates. For the life of the process.
std::vector<std::string>& handlerNames() {
    static std::vector<std::string> names;
    return names;
}

// Only names that are plain identifiers reach the installer script's source.
bool isPlainName(const char* name) {
    if (!name || !*name) return false;
    for (const char* c = name; *c; ++c) {
        if (!g_ascii_isalnum(*c) && *c != '_') return false;
    }
    return true;
}

void setHandlerNames(GVariant* names) {
    if (!names || !g_variant_is_of_type(names, G_VARIANT_TYPE_STRING_ARRAY)) return;
    std::vector<std::string> plain;
    GVariantIter iter;
    const char* name = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (isPlainName(name)) plain.emplace_back(name);
    }
    handlerNames() = std::move(plain);
}

// What a handler function of one document knows: the frame (weakly; WebKit owns it) and its page.
struct Poster {
    WebKitWebExtension* extension;
    guint64 pageId;
    GWeakRef frame;
};

void freePoster(gpointer data) {
    auto* poster = static_cast<Poster*>(data);
    g_weak_ref_clear(&poster->frame);
    delete poster;
}

// A script world of this module's own, where the page's scripts cannot redefine what is read.
WebKitScriptWorld* readingWorld() {
    static WebKitScriptWorld* world = webkit_script_world_new();
    return world;
}

// The URL of the document the frame shows. Not the frame's URI: after a main-frame navigation
// that failed before it committed, that names the navigation's URL while the old document stays.
gchar* documentUrl(WebKitFrame* frame) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, readingWorld());
    JSCValue* url = jsc_context_evaluate(context, "document.URL", -1);
    gchar* text = url && jsc_value_is_string(url) ? jsc_value_to_string(url) : nullptr;
    jsc_context_clear_exception(context);
    g_clear_object(&url);
    g_object_unref(context);
    return text;
}

// Called by the page as post(name, body) through a handler's postMessage.
void post(const char* name, JSCValue* body, gpointer data) {
    auto* poster = static_cast<Poster*>(data);
    WebKitFrame* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&poster->frame));
    if (!frame) return;
    WebKitWebPage* page = webkit_web_extension_get_page(poster->extension, poster->pageId);
    if (page && name) {
        gchar* json = body ? jsc_value_to_json(body, 0) : nullptr;
        if (!json && body) jsc_context_clear_exception(jsc_value_get_context(body));  // a cycle, a BigInt
        gchar* uri = documentUrl(frame);
        GVariant* parameters = g_variant_new(messages::scriptMessageFormat, name, json ? json : "null",
                                             webkit_frame_is_main_frame(frame), uri ? uri : "");
        g_free(uri);
        g_free(json);
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(messages::scriptMessage, parameters),
                                             nullptr, nullptr, nullptr);
    }
    g_object_unref(frame);
}

std::string installerSource() {
    std::string names;
    for (const std::string& name : handlerNames()) names += (names.empty() ? "'" : ",'") + name + "'";
    return "(function (post) {\n"
           "  'use strict';\n"
           "  const handlers = {};\n"
           "  for (const name of [" + names + "]) {\n"
           "    handlers[name] = Object.freeze({ postMessage(body) { post(name, body); } });\n"
           "  }\n"
           "  Object.defineProperty(window, 'webkit', {\n"
           "    value: Object.freeze({ messageHandlers: Object.freeze(handlers) }),\n"
           "    enumerable: false, configurable: false, writable: false });\n"
           "})";
}

// A new document's window in `frame`: give it the handlers before any of its scripts runs.
void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    if (handlerNames().empty()) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* poster = new Poster{static_cast<WebKitWebExtension*>(data), webkit_web_page_get_id(page), {}};
    g_weak_ref_init(&poster->frame, frame);
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(post), poster, freePoster, G_TYPE_NONE,
                                                2, G_TYPE_STRING, JSC_TYPE_VALUE);
    const std::string source = installerSource();
    JSCValue* installer = jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size()));
    JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, function, G_TYPE_NONE);
    // A window that already has a non-configurable "webkit" keeps it; the page then has no
    // handlers of ours.
    jsc_context_clear_exception(context);
    g_clear_object(&result);
    g_object_unref(installer);
    g_object_unref(function);
    g_object_unref(context);
}

// What one page was told: the URIs its main frame must not load, each for one navigation. A page
// names every frame's URL the main frame would refuse, so only the latest are kept.
struct PageState {
    std::deque<std::string> refusedInMainFrame;
};
constexpr std::size_t refusedLimit = 64;

std::string withoutFragment(const char* uri) {
    std::string text = uri;
    if (const std::size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    return text;
}

// Before any request of the page leaves. The main frame's main resource is the one whose URI the
// page is loading (WebKit names the main frame's provisional URI the page's own from the start of
// its load), or, after a redirect, the one that answers a request for that URI.
gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirectedResponse,
                     gpointer data) {
    auto* state = static_cast<PageState*>(data);
    if (state->refusedInMainFrame.empty()) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    const char* pageUri = webkit_web_page_get_uri(page);
    const char* loading = redirectedResponse ? webkit_uri_response_get_uri(redirectedResponse) : uri;
    if (!uri || !pageUri || !loading || withoutFragment(loading) != withoutFragment(pageUri)) return FALSE;
    const std::string requested = uri;
    auto& refused = state->refusedInMainFrame;
    const auto found = std::find(refused.begin(), refused.end(), withoutFragment(uri));
    if (found == refused.end()) return FALSE;
    refused.erase(found);
    // Cancelling the request instead would make WebKit commit an empty document in its place.
    webkit_uri_request_set_uri(request, messages::stoppedRequestUri);
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(messages::mainFrameRequestStopped, g_variant_new_string(requested.c_str())),
        nullptr, nullptr, nullptr);
    return FALSE;
}

gboolean pageMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(name, messages::handlerNames) == 0) {
        setHandlerNames(parameters);
        return TRUE;
    }
    if (g_strcmp0(name, messages::refuseInMainFrame) == 0) {
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
        auto& refused = static_cast<PageState*>(data)->refusedInMainFrame;
        refused.push_back(withoutFragment(g_variant_get_string(parameters, nullptr)));
        if (refused.size() > refusedLimit) refused.pop_front();
        return TRUE;
    }
    return FALSE;
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto* state = new PageState;
    g_object_set_data_full(G_OBJECT(page), "norv-page-state", state,
                           [](gpointer data) { delete static_cast<PageState*>(data); });
    g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), state);
    g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), state);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
    setHandlerNames(const_cast<GVariant*>(userData));
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                     extension);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
