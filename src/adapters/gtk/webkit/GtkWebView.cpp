/*
 * Adapts a WebKitGTK view to the web view port: WebKit's signals become delegate calls, and the
 * delegate's answers go back as policy decisions. A load sets its expected URL and a timer, passes
 * the action policy and then the response policy, and ends in a commit or a failure. An action's
 * frame is often unknown, so a URL allowed that way is asked about again at its response, and one
 * refused for the main frame is named to the web process, which reports when it stopped the
 * request. `startPending_` holds back the report of a start until the outcome is clearer.
 */
#include "adapters/gtk/webkit/GtkWebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "adapters/gtk/toolkit/WeakSignal.h"
#include "adapters/gtk/webkit/WebKitContentController.h"
#include "adapters/gtk/webkit/WebKitEngine.h"
#include "adapters/gtk/webkit/WebKitLoadError.h"
#include "adapters/gtk/webkit/WebProcessMessages.h"
#include "foundation/Json.h"

namespace norv {
namespace {

using Weak = std::weak_ptr<GtkWebView>;

// The navigations named to the web process that are remembered, as its module remembers them.
constexpr std::size_t refusedLimit = 64;

// A URI as the web-process module compares them: a request leaves without its fragment.
std::string withoutFragment(std::string uri) {
    // The text from the first hash sign on is cut, so "page#top" becomes "page"; a URI without one
    // comes back unchanged.
    if (const std::size_t hash = uri.find('#'); hash != std::string::npos) uri.resize(hash);
    return uri;
}

// WebKit's own error of a script that threw or could not run (WKErrorJavaScriptExceptionOccurred).
constexpr std::string_view javaScriptErrorDomain = "WKErrorDomain";
// Every failed evaluation is reported with this one code, whatever GError WebKit gave; only the
// message differs.
constexpr std::int64_t javaScriptExceptionOccurred = 4;

// The form WebKit gives a URL in its requests and responses, so that the URL of a load of ours
// and the one WebKit reports compare equal.
std::string normalized(const char* uri) {
    // A missing URI becomes the empty string, so callers can compare the results without a null
    // check of their own.
    if (!uri) return {};
    // Existing percent-encoding is kept, while the scheme's defaults are evened out: an http URI
    // with port 80 loses the port, and an empty path becomes "/". Without this, a URL given
    // without its final slash would not match the one WebKit reports.
    GUri* parsed = g_uri_parse(uri, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
    // Text that GLib cannot parse is compared as it stands.
    if (!parsed) return uri;
    gchar* text = g_uri_to_string(parsed);
    std::string result = text;
    g_free(text);
    g_uri_unref(parsed);
    return result;
}

// The result is empty for a missing or empty URI and for an origin without a host, so an empty
// host stands for "none" in the frame descriptions built from it.
std::string hostOf(const char* uri) {
    if (!uri || !*uri) return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return {};
    const char* host = webkit_security_origin_get_host(origin);
    std::string result = host ? host : "";
    webkit_security_origin_unref(origin);
    return result;
}

// Schemes that a frame can show; a URL of any other scheme only ever leaves the application.
bool isShownInAFrame(const std::optional<Url>& url) {
    // A missing URL or scheme counts as showable. The caller then treats the frame as unknown
    // instead of claiming the main frame.
    if (!url || !url->scheme()) return true;
    std::string scheme = *url->scheme();
    // Schemes are case-insensitive, so "HTTPS" must match "https" here.
    for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob" ||
           scheme == "file";
}

// The action's request, or the engine's URL text when it has one that does not parse.
void fillRequest(WebNavigationAction& action, const char* uri, const char* method) {
    // With no URI the action keeps neither a request nor an unparsed URL.
    if (!uri || !*uri) return;
    std::optional<Url> url = Url::parse(uri);
    if (!url) {
        action.unparsedURL = uri;
        return;
    }
    HttpRequest request(std::move(*url));
    // Callers that know only a URI pass no method, and the request keeps its default one.
    if (method) request.httpMethod = method;
    action.request = std::move(request);
}

void fillRequest(WebNavigationAction& action, WebKitURIRequest* request) {
    if (request) fillRequest(action, webkit_uri_request_get_uri(request), webkit_uri_request_get_http_method(request));
}

// A stopped load can surface in WebKit's error domain or in GIO's, so both are checked. A null
// error matches neither.
bool isCancellation(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Features are found by walking WebKit's full list and comparing identifiers, so a name that the
// installed WebKit does not list is simply passed over and causes no error.
void disableFeatures(WebKitSettings* settings, std::initializer_list<std::string_view> identifiers) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* identifier = webkit_feature_get_identifier(feature);
        for (std::string_view disabled : identifiers) {
            if (identifier && disabled == identifier) webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

// The token that keeps one theme colour observer registered: destroying or invalidating it removes
// the observer. It holds the view weakly, so it may outlive the view, and `valid_` makes a second
// invalidation do nothing.
class ThemeColorObservation final : public KeyValueObservation {
public:
    ThemeColorObservation(Weak view, int id) : view_(std::move(view)), id_(id) {}
    ~ThemeColorObservation() override { invalidate(); }
    void invalidate() override;

private:
    Weak view_;
    int id_;
    bool valid_ = true;
};

}  // namespace

GtkWebView::GtkWebView(std::shared_ptr<WebKitEngine> engine, std::shared_ptr<WebKitContentController> controller,
                       WebKitWebView* view)
    : GtkWidgetView<WebView>(GTK_WIDGET(view)), engine_(std::move(engine)), controller_(std::move(controller)) {}

// Builds the WebKit view from the configuration, wraps it and connects its signals. A controller
// of another kind, or none, is replaced by a fresh one from the engine, since only a WebKit
// controller has the content manager needed here.
std::shared_ptr<GtkWebView> GtkWebView::create(std::shared_ptr<WebKitEngine> engine,
                                               const WebViewConfiguration& configuration) {
    auto controller = std::dynamic_pointer_cast<WebKitContentController>(configuration.userContentController);
    if (!controller) controller = engine->makeUserContentController();
    const bool ephemeral = configuration.websiteDataStore == WebsiteDataStore::nonPersistent;
    // These three are construct-only properties in WebKit, so they must be given here and cannot
    // be changed on the finished view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine->context(),
                                              "user-content-manager", controller->manager(), "is-ephemeral",
                                              ephemeral ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_media_playback_requires_user_gesture(
        settings, configuration.mediaTypesRequiringUserActionForPlayback != AudiovisualMediaTypes::none);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The web process that asked for a navigation carries it on, so that what this adapter tells
    // it about the navigation arrives before the navigation's first request; and no connection
    // is opened ahead of a navigation that may never be allowed (a link click connects to its
    // host while the policy is still being asked). See the header.
    disableFeatures(settings, {"ProcessSwapOnCrossSiteNavigation", "LinkPreconnect"});
    std::shared_ptr<GtkWebView> adapter(new GtkWebView(std::move(engine), std::move(controller), view));
    // The signals need a weak pointer to the adapter, which is empty until a shared_ptr owns the
    // object; the constructor is therefore too early to connect them.
    adapter->connectSignals();
    return adapter;
}

// The timer and the handlers go first, while the widget is still referenced by the base class. The
// controller is shared and may live longer than the view, so its hook is cleared too.
GtkWebView::~GtkWebView() {
    disarmTimeout();
    signals_.reset();
    if (controller_) controller_->onHandlerNamesChanged = nullptr;
}

WebKitWebView* GtkWebView::webKitWebView() const { return WEBKIT_WEB_VIEW(widget()); }

void GtkWebView::connectSignals() {
    signals_ = std::make_unique<WeakSignals>(widget());
    Weak weak = weak_from_this();
    signals_->connect("decide-policy",
                      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     Weak* self) -> gboolean {
                          auto view = self->lock();
                          // FALSE leaves the decision to WebKit's own default handling once the
                          // adapter is gone.
                          return view ? view->decidePolicy(decision, type) : FALSE;
                      }),
                      weak);
    signals_->connect("load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Weak* self) {
                          if (auto view = self->lock()) view->loadChanged(event);
                      }),
                      weak);
    signals_->connect("load-failed",
                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, const char* failingUri, GError* error,
                                     Weak* self) -> gboolean {
                          auto view = self->lock();
                          // TRUE tells WebKit that the failure is dealt with, which keeps it from
                          // showing an error page of its own in the view.
                          return view ? view->loadFailed(event, failingUri, error) : TRUE;
                      }),
                      weak);
    signals_->connect("load-failed-with-tls-errors",
                      G_CALLBACK(+[](WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags errors,
                                     Weak* self) -> gboolean {
                          auto view = self->lock();
                          return view ? view->loadFailedWithTlsErrors(errors) : TRUE;
                      }),
                      weak);
    signals_->connect("web-process-terminated",
                      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, Weak* self) {
                          if (auto view = self->lock()) view->webProcessTerminated();
                      }),
                      weak);
    signals_->connect("notify::theme-color", G_CALLBACK(+[](WebKitWebView*, GParamSpec*, Weak* self) {
                          if (auto view = self->lock()) view->themeColorChanged();
                      }),
                      weak);
    signals_->connect("create",
                      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, Weak* self) -> GtkWidget* {
                          if (auto view = self->lock()) view->create(action);
                          // A null widget tells WebKit that no new view was made, whatever the
                          // delegate did with the action.
                          return nullptr;
                      }),
                      weak);
    signals_->connect("user-message-received",
                      G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, Weak* self) -> gboolean {
                          auto view = self->lock();
                          return view ? view->userMessageReceived(message) : FALSE;
                      }),
                      weak);
    // The view owns the controller, so a strong pointer in this hook would form a cycle and keep
    // both alive for good.
    controller_->onHandlerNamesChanged = [weak] {
        if (auto view = weak.lock()) view->sendHandlerNames();
    };
}

// Sends the whole list of names each time, not the difference, so the receiver can replace what it
// had; with no handlers the array is empty. No reply is waited for.
void GtkWebView::sendHandlerNames() {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& name : controller_->handlerNames()) g_variant_builder_add(&names, "s", name.c_str());
    webkit_web_view_send_message_to_page(
        webKitWebView(), webkit_user_message_new(WebProcessMessages::handlerNames, g_variant_builder_end(&names)),
        nullptr, nullptr, nullptr);
}

std::optional<Url> GtkWebView::url() const {
    const char* uri = webkit_web_view_get_uri(webKitWebView());
    // WebKit has no URI before the first load, which is reported as no URL.
    if (!uri || !*uri) return std::nullopt;
    return Url::parse(uri);
}

std::string GtkWebView::currentHost() const { return hostOf(webkit_web_view_get_uri(webKitWebView())); }

// WebKit answers later through a plain C callback, so the completion is moved to the heap and its
// pointer passed along. The callback takes ownership back and frees it on success and failure
// alike. The script's value is dropped: the caller learns only whether it failed.
void GtkWebView::evaluateJavaScript(const std::string& javaScriptString, EvaluationCompletion completionHandler) {
    auto* completion = new EvaluationCompletion(std::move(completionHandler));
    webkit_web_view_evaluate_javascript(
        webKitWebView(), javaScriptString.data(), static_cast<gssize>(javaScriptString.size()), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<EvaluationCompletion> completion(static_cast<EvaluationCompletion*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            std::optional<PlatformError> failure;
            if (error) {
                failure = PlatformError{std::string(javaScriptErrorDomain), javaScriptExceptionOccurred,
                                        error->message ? error->message : "A JavaScript exception occurred"};
                g_error_free(error);
            }
            // An empty completion is allowed, for a script run only for its effect.
            if (*completion) (*completion)(std::move(failure));
        },
        completion);
}

// The order matters: the expected URL and the timer are set before WebKit gets the request,
// because the policy and failure handlers read that state as soon as the load moves.
void GtkWebView::load(const HttpRequest& request) {
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.absoluteString().c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
        for (const auto& [name, value] : request.allHTTPHeaderFields) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        // The cache headers are written after the request's own fields and replace them, so the
        // cache policy wins over a Cache-Control field set by the caller.
        switch (request.cachePolicy) {
        case HttpCachePolicy::reloadRevalidatingCacheData:
            soup_message_headers_replace(headers, "Cache-Control", "max-age=0");
            break;
        case HttpCachePolicy::reloadIgnoringLocalCacheData:
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
            soup_message_headers_replace(headers, "Pragma", "no-cache");
            break;
        case HttpCachePolicy::useProtocolCachePolicy: break;
        }
    }
    // Read back from WebKit's request instead of the caller's URL, so both sides of the later
    // comparison have passed through the same engine.
    ownLoadUrl_ = normalized(webkit_uri_request_get_uri(uriRequest));
    armTimeout(request.timeoutInterval);
    webkit_web_view_load_request(webKitWebView(), uriRequest);
    g_object_unref(uriRequest);
}

void GtkWebView::stopLoading() { webkit_web_view_stop_loading(webKitWebView()); }

void GtkWebView::reload() {
    // A reload asks the action policy like a load does, and naming its URL here lets that question
    // be recognised as the main frame's.
    ownLoadUrl_ = normalized(webkit_web_view_get_uri(webKitWebView()));
    webkit_web_view_reload(webKitWebView());
}

void GtkWebView::setDrawsBackground(bool drawsBackground) {
    // The second colour is fully transparent, so whatever lies behind the web view shows through
    // it.
    const GdkRGBA color = drawsBackground ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(webKitWebView(), &color);
}

void GtkWebView::setUnderPageBackgroundColor(const Color&) {}

void GtkWebView::setAllowsBackForwardNavigationGestures(bool allows) {
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(webKitWebView()),
                                                                allows);
}

void GtkWebView::setInspectable(bool inspectable) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webKitWebView()), inspectable);
}

void GtkWebView::setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) {
    navigationDelegate_ = std::move(delegate);
}

void GtkWebView::setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

std::optional<Color> GtkWebView::themeColor() const {
    GdkRGBA rgba{};
    // WebKit reports whether the page names a theme colour; a fully transparent one is treated as
    // none.
    if (!webkit_web_view_get_theme_color(webKitWebView(), &rgba) || rgba.alpha <= 0) return std::nullopt;
    return Color{rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

// The observer lasts only as long as the returned token, so a caller that drops the token at once
// gets no calls. Ids count upwards and are not reused.
std::unique_ptr<KeyValueObservation> GtkWebView::observeThemeColor(std::function<void()> onChange) {
    const int id = nextObserver_++;
    themeColorObservers_.emplace(id, std::move(onChange));
    return std::make_unique<ThemeColorObservation>(weak_from_this(), id);
}

void ThemeColorObservation::invalidate() {
    if (!std::exchange(valid_, false)) return;
    if (auto view = view_.lock()) view->removeThemeColorObserver(id_);
}

void GtkWebView::removeThemeColorObserver(int id) { themeColorObservers_.erase(id); }

void GtkWebView::themeColorChanged() {
    // Observers may end observations while they run.
    auto observers = themeColorObservers_;
    // The loop runs over the copy, so erasing from the map cannot disturb it. The lookup skips an
    // observer that an earlier one removed, and one added meanwhile waits for the next change.
    for (auto& [id, onChange] : observers) {
        if (themeColorObservers_.contains(id) && onChange) onChange();
    }
}

// Policy decisions.

bool GtkWebView::decidePolicy(WebKitPolicyDecision* decision, int type) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: return decideAction(decision, false);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: return decideAction(decision, true);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: return decideResponse(decision);
    // Any other kind of decision is left to WebKit.
    default: return FALSE;
    }
}

// Asks the delegate and returns what it answered before its call returned; none means that it has
// not answered yet. Without a delegate everything is allowed.
std::optional<NavigationActionPolicy> GtkWebView::askActionPolicy(const WebNavigationAction& action) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) return NavigationActionPolicy::allow;
    // The answer is shared with the callback, so a delegate that keeps the callback and calls it
    // later still writes to live memory, though that answer has no effect. Only the first answer
    // counts.
    auto answer = std::make_shared<std::optional<NavigationActionPolicy>>();
    delegate->decidePolicyForNavigationAction(*this, action, [answer](NavigationActionPolicy policy) {
        if (!*answer) *answer = policy;
    });
    return *answer;
}

// Decides a navigation or new-window action at once. A new-window action has no target frame, and
// the main-frame steps below are skipped for it. For the others the frame is worked out from the
// URL, then the delegate is asked, and only an explicit allow lets WebKit go on.
bool GtkWebView::decideAction(WebKitPolicyDecision* decision, bool newWindow) {
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebNavigationAction action;
    fillRequest(action, webkit_navigation_action_get_request(navigation));
    const std::string uri = normalized(webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation)));
    if (!newWindow) {
        // The action is taken for the main frame's when it matches our own pending load, or when
        // its scheme cannot be shown in a frame: "mailto" counts as the main frame's, while an
        // "https" link is left as unknown.
        const bool ownLoad = ownLoadUrl_ && *ownLoadUrl_ == uri;
        // The mark serves one navigation, so a later one to the same URL is not mistaken for our
        // load.
        if (ownLoad) ownLoadUrl_.reset();
        const bool mainFrame = ownLoad || !isShownInAFrame(action.request ? std::optional<Url>(action.request->url)
                                                                            : std::nullopt);
        // The host is that of the page shown now, from which the navigation leaves, and not that
        // of the URL it goes to. For an unknown frame it stays empty.
        action.targetFrame = WebViewFrameInfo{mainFrame, mainFrame ? currentHost() : std::string()};
    }
    const std::optional<NavigationActionPolicy> policy = askActionPolicy(action);
    // A delegate that never answered gets the safe answer.
    if (policy != NavigationActionPolicy::allow) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (action.targetFrame && action.targetFrame->isMainFrame) {
        // Remembered so that `decideResponse` does not put the same question to the delegate
        // again.
        vettedMainFrameUrl_ = uri;
    } else if (action.targetFrame) {
        // Allowed for a frame not known: the web process stops it if it is the main frame's and
        // the main frame must not load it.
        WebNavigationAction inMainFrame = action;
        inMainFrame.targetFrame = WebViewFrameInfo{true, currentHost()};
        auto delegate = navigationDelegate_.lock();
        // This asks about the same action as if it were the main frame's. A refusal does not stop
        // the navigation here, since it may belong to a subframe that is allowed to load it.
        if (delegate && delegate->mainFramePolicy(inMainFrame) != NavigationActionPolicy::allow) {
            refuseInMainFrame(webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation)));
        }
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// Names a URI that must not load in the main frame, and remembers it so that
// `mainFrameRequestStopped` can recognise the report that comes back.
void GtkWebView::refuseInMainFrame(const std::string& uri) {
    refusedInMainFrame_.push_back(uri);
    // The oldest entry makes room: a 65th URI pushes out the first, and a report for that one
    // would then be ignored.
    if (refusedInMainFrame_.size() > refusedLimit) refusedInMainFrame_.pop_front();
    // Sent on the connection the decision goes back on, so the web process has it first.
    webkit_web_view_send_message_to_page(
        webKitWebView(), webkit_user_message_new(WebProcessMessages::refuseInMainFrame, g_variant_new_string(uri.c_str())),
        nullptr, nullptr, nullptr);
}

// Runs when the web process reports that it stopped a main-frame request. The delegate is then
// asked about the URI as a main-frame navigation, so that it can act on its own refusal.
void GtkWebView::mainFrameRequestStopped(const std::string& requestUri) {
    // Only a navigation this adapter named leads to the policy's main-frame answer, for the URI
    // it named (a request leaves without the fragment).
    const auto named = std::find_if(refusedInMainFrame_.begin(), refusedInMainFrame_.end(),
                                    [&](const std::string& uri) { return withoutFragment(uri) == withoutFragment(requestUri); });
    if (named == refusedInMainFrame_.end()) return;
    // Copied before the erase, which ends the life of the string the iterator points to. The copy
    // keeps the fragment that the report may lack.
    const std::string uri = *named;
    // Each naming is used up by one report, so a repeated report does not ask the delegate twice.
    refusedInMainFrame_.erase(named);
    // The navigation ends with WebKit's failure for the stopped request, which is not reported.
    startPending_ = false;
    WebNavigationAction action;
    action.targetFrame = WebViewFrameInfo{true, currentHost()};
    // The result is not used, because the request has already been stopped; the call is made for
    // what the delegate does when asked.
    fillRequest(action, uri.c_str(), nullptr);
    (void)askActionPolicy(action);
}

// Decides a response in two steps: for the main frame, the action policy if this URL has not
// passed it yet, and then the delegate's response policy. The start is reported between the two,
// so the delegate hears of a navigation before it is asked about its response.
bool GtkWebView::decideResponse(WebKitPolicyDecision* decision) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
    const char* uri = webkit_uri_response_get_uri(response);
    WebNavigationResponse answer;
    answer.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
    answer.url = uri && *uri ? Url::parse(uri) : std::nullopt;
    if (answer.url && answer.url->scheme()) {
        std::string scheme = *answer.url->scheme();
        for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
        // A status code means something only for HTTP; for a "file" or "data" response the field
        // keeps its default.
        if (scheme == "http" || scheme == "https") {
            answer.httpStatusCode = static_cast<int>(webkit_uri_response_get_status_code(response));
        }
    }

    // The URLs differ when the action was allowed for an unknown frame. If the policy vetted page
    // A and the response is for page B, B is asked about here.
    if (answer.isForMainFrame && vettedMainFrameUrl_ != normalized(uri)) {
        // The frame is known now: the action policy for a main-frame navigation to this URL.
        WebNavigationAction action;
        action.targetFrame = WebViewFrameInfo{true, currentHost()};
        fillRequest(action, uri, nullptr);
        if (askActionPolicy(action) != NavigationActionPolicy::allow) {
            // WebKit will report the ignored response as a failed load. This flag lets
            // `loadFailed` swallow that failure, since the delegate gave the refusal itself.
            cancelledResponse_ = true;
            // The delegate never heard of a start for this navigation, so the pending one is
            // dropped.
            startPending_ = false;
            disarmTimeout();
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        vettedMainFrameUrl_ = normalized(uri);
    }
    if (answer.isForMainFrame) reportStart();

    auto delegate = navigationDelegate_.lock();
    // Without a delegate WebKit applies its default handling to the response.
    if (!delegate) return FALSE;
    auto policy = std::make_shared<std::optional<NavigationResponsePolicy>>();
    delegate->decidePolicyForNavigationResponse(*this, answer, [policy](NavigationResponsePolicy value) {
        if (!*policy) *policy = value;
    });
    // No answer yet compares unequal to allow, so it is treated as a refusal.
    if (*policy != NavigationResponsePolicy::allow) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// Loads.

void GtkWebView::loadChanged(int event) {
    switch (event) {
    // Only noted here: a start reported now could belong to a navigation that the main-frame check
    // still stops.
    case WEBKIT_LOAD_STARTED: startPending_ = true; break;
    case WEBKIT_LOAD_COMMITTED:
        disarmTimeout();
        // Covers a load that reaches its commit without a start reported at the response;
        // otherwise this does nothing.
        reportStart();
        break;
    case WEBKIT_LOAD_FINISHED:
        disarmTimeout();
        // Cleared at the end of a load, so a leftover mark cannot hide the failure of a later one.
        cancelledResponse_ = false;
        break;
    default: break;
    }
}

void GtkWebView::reportStart() {
    // The mark is cleared before the delegate runs, so the several callers together give one
    // report for each started load, even if the delegate begins another load from inside the call.
    if (!std::exchange(startPending_, false)) return;
    if (auto delegate = navigationDelegate_.lock()) delegate->didStartProvisionalNavigation(*this);
}

// Sorts a failure in order: one caused by our own refusal and one for a request the web process
// stopped are swallowed; a cancellation after our timer fired becomes a timeout; anything else is
// translated from the GError. TRUE on every path keeps WebKit's error page away.
bool GtkWebView::loadFailed(int event, const char* failingUri, const GError* error) {
    disarmTimeout();
    // Only a failure after the commit concerns a page that is already being shown; the delegate
    // gets it through a different call.
    const bool provisional = event != WEBKIT_LOAD_COMMITTED;
    // The mark is cleared whatever the error is, but only a policy interruption is swallowed;
    // another error goes on to be reported.
    if (std::exchange(cancelledResponse_, false) &&
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return TRUE;
    }
    if (provisional && normalized(failingUri) == normalized(WebProcessMessages::stoppedRequestUri)) {
        startPending_ = false;
        return TRUE;
    }
    // The delegate must hear of the start before the failure, also when the load failed before any
    // response came.
    if (provisional) reportStart();
    // Stopping the load makes WebKit report a cancellation, which would look like the user's own
    // stop if the timer's mark were not checked.
    if (std::exchange(timedOut_, false) && isCancellation(error)) {
        reportFailure(provisional, WebKitLoadError::timedOut());
        return TRUE;
    }
    // The network state at the time of the failure goes into the translation of the error.
    const bool networkAvailable = g_network_monitor_get_network_available(g_network_monitor_get_default());
    reportFailure(provisional, error ? WebKitLoadError::fromGError(*error, networkAvailable)
                                     : WebKitLoadError::fromGError("", 0, "", networkAvailable));
    return TRUE;
}

// A certificate is rejected while connecting, before anything is committed, so this failure counts
// as provisional.
bool GtkWebView::loadFailedWithTlsErrors(unsigned errors) {
    disarmTimeout();
    reportStart();
    reportFailure(true, WebKitLoadError::fromTlsCertificateFlags(errors));
    return TRUE;
}

void GtkWebView::reportFailure(bool provisional, const PlatformError& error) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) return;
    if (provisional) {
        delegate->didFailProvisionalNavigation(*this, error);
    } else {
        delegate->didFail(*this, error);
    }
}

void GtkWebView::armTimeout(std::optional<Seconds> interval) {
    disarmTimeout();
    // A mark left by an earlier load must not turn a cancellation of this one into a timeout.
    timedOut_ = false;
    if (!interval) return;
    // Seconds become whole milliseconds: 2.5 gives 2500, and a negative interval gives 0, which
    // fires as soon as the main loop gets to it.
    const auto milliseconds = static_cast<guint>(std::max(0.0, interval->count()) * 1000.0);
    timeoutSource_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            if (auto view = static_cast<Weak*>(data)->lock()) {
                // Forgotten before the load is stopped, because the failure that follows calls
                // `disarmTimeout`, which must not remove a source that is already ending.
                view->timeoutSource_ = 0;
                view->timeoutFired();
            }
            return G_SOURCE_REMOVE;
        },
        new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); });
}

void GtkWebView::disarmTimeout() {
    if (timeoutSource_) g_source_remove(std::exchange(timeoutSource_, 0));
}

void GtkWebView::timeoutFired() {
    // Set before stopping, since the failure handler may run from inside that call and reads the
    // mark.
    timedOut_ = true;
    webkit_web_view_stop_loading(webKitWebView());
}

void GtkWebView::webProcessTerminated() {
    // The load died with its process, so its timer must not go on to stop whatever the delegate
    // loads next.
    disarmTimeout();
    if (auto delegate = navigationDelegate_.lock()) delegate->webContentProcessDidTerminate(*this);
}

// Hands a page's request for a new window to the UI delegate; without one the request is dropped.
void GtkWebView::create(WebKitNavigationAction* navigation) {
    auto delegate = uiDelegate_.lock();
    if (!delegate) return;
    WebNavigationAction action;
    fillRequest(action, webkit_navigation_action_get_request(navigation));
    // The engine is always told no: the application never opens a second web view.
    (void)delegate->createWebView(*this, action);
}

// Script messages, posted by the web-process module with their frame.

bool GtkWebView::userMessageReceived(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), WebProcessMessages::mainFrameRequestStopped) == 0) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
            // The delegate may let go of the view while it handles the stopped request, so the
            // view holds itself until the call is over.
            auto self = shared_from_this();
            mainFrameRequestStopped(g_variant_get_string(parameters, nullptr));
        }
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), WebProcessMessages::scriptMessage) != 0) return FALSE;
    // The type is checked first, because reading a variant with a format that does not match it is
    // a programming error in GLib.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(WebProcessMessages::scriptMessageFormat))) {
        return TRUE;
    }
    const char* name = nullptr;
    const char* json = nullptr;
    gboolean isMainFrame = FALSE;
    const char* frameUri = nullptr;
    // The strings are borrowed from the message's parameters and stay valid only while the message
    // does; the name is therefore copied into the script message.
    g_variant_get(parameters, "(&s&sb&s)", &name, &json, &isMainFrame, &frameUri);
    WebViewScriptMessage scriptMessage;
    scriptMessage.name = name;
    // The page's value nests as deep as the page likes; what the capped reading refuses arrives
    // as no value.
    scriptMessage.body = json::parse(json).value_or(nullptr);
    // The frame's host comes from the URI in the message and not from the view's current page, so
    // a subframe is reported under its own host.
    scriptMessage.frameInfo = WebViewFrameInfo{isMainFrame != FALSE, hostOf(frameUri)};
    // Keep the controller (and this view) alive while the handler runs.
    auto self = shared_from_this();
    auto controller = controller_;
    controller->deliver(scriptMessage);
    return TRUE;
}

}  // namespace norv
