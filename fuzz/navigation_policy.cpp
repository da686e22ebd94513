// Arbitrary URL texts as the navigations a hostile page starts in the main window and in the Sign
// in with Apple window: one per line, its first byte choosing the frame (main, inner, none for a
// new window), the environment the main window shows (production, sandbox, or the custom URL the
// first line gives when the custom-URL sheet accepts it) and whether a response for it fails with
// an HTTP status. The decisions never crash; what stays in the main window's main frame is what
// the environment's host policy keeps, only web and mail links ever reach the desktop, and the
// sign-in window shows nothing but Apple's pages, its redirect page and blank pages, and ends once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DeploymentSettings.h"
#include "foundation/Text.h"
#include "shell/WebWindowController.h"
#include "support/FakeApplication.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakePopUpMenus.h"
#include "support/FakeViews.h"
#include "support/FakeWebView.h"
#include "support/FakeWebViewFactory.h"
#include "support/FakeWindows.h"
#include "support/FakeWorkspace.h"
#include "support/ManualQueue.h"
#include "web/AppleWebSignIn.h"
#include "support/VPNManagerTestRig.h"

namespace {

using namespace norv;

// Fills the haptic port that the main window's controller asks for; feedback has no part in the
// checks, so it is dropped.
class SilentHaptics final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

// The main window over fakes. Its members are initialised before the constructor body runs, so the
// ports built there can share them, and both controllers stay empty until then.
struct MainWindow {
    MainWindow() {
        // The ports are filled by position, so this list must keep the order in which
        // WebViewController::Ports declares its members.
        const WebViewController::Ports ports{rig.queue,
                                             rig.log,
                                             rig.userDefaults,
                                             rig.notificationCenter,
                                             application,
                                             rig.alerts,
                                             rig.workspace,
                                             views,
                                             webViews,
                                             std::make_shared<FakePopUpMenus>(),
                                             std::make_shared<FakeHttpSessionFactory>("/tmp"),
                                             rig.bundle,
                                             std::make_shared<SilentHaptics>(),
                                             std::make_shared<FakeWebViewUserContentController>(),
                                             rig.networkExtension,
                                             rig.userNotifications,
                                             rig.darwinNotify,
                                             rig.systemExtension,
                                             nullptr};
        windowController = WebWindowController::create(windows, ports);
        controller = windowController->webViewController();
    }
    // Releases the window controller first, then this struct's own hold on the web view
    // controller, while the rig and the fakes they were given still exist.
    ~MainWindow() {
        windowController.reset();
        controller.reset();
    }
    // Must stay above the application, whose initialiser reads the rig's notification centre;
    // members are built in declaration order and destroyed in reverse.
    VPNManagerTestRig rig;
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(rig.notificationCenter.get(), true);
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeViewFactory> views = std::make_shared<FakeViewFactory>();
    std::shared_ptr<FakeWebViewFactory> webViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<WebWindowController> windowController;
    std::shared_ptr<WebViewController> controller;
};

// The sign-in window, open on Apple's page after the server said Apple sign-in is set up.
struct SignInWindow {
    SignInWindow() {
        signIn = AppleWebSignIn::create({queue, http, windows, webViews, workspace, {}}, *Url::parse(origin()), "S", "N");
        // Only counts how often the sign-in reports an end. The callback holds this struct's
        // address, so the struct must not be copied or moved.
        signIn->onDone = [this](const AppleWebSignIn::Result&) { ++results; };
        signIn->start(nullptr);
        // Starting has queued the settings request as the newest task. The origin already ends in
        // a slash, so the path is appended without one, giving the /api/auth/apple/callback that
        // isApplesOrTheRedirect compares with.
        http->tasks().back()->respond(200, R"({"apple":{"enabled":true,"servicesId":"com.brenhold.norv.web",)"
                                           R"("redirectUri":")" + origin() + R"(api/auth/apple/callback"}})");
        queue->runUntilIdle();
        // Without a web view there would be nothing to ask for decisions, so a failed set-up stops
        // the run here.
        if (!signIn->webView()) std::abort();
    }
    static std::string origin() { return "https://" + std::string(DeploymentSettings::productionHost) + "/"; }
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>("/tmp");
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeWebViewFactory> webViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<AppleWebSignIn> signIn;
    int results = 0;
};

// Scheme and host are lowercased before comparing, since a URL's text may spell them in capitals;
// the callback path has to match exactly. A URL without a scheme compares as empty text and is
// refused, and so is an http address on an accepted host.
bool isApplesOrTheRedirect(const Url& url) {
    const std::string scheme = url.scheme() ? Text::lowercased(*url.scheme()) : "";
    if (scheme == "about") return true;
    const std::string host = url.host() ? Text::lowercased(*url.host()) : "";
    const AppleWebSignIn::Settings apple;
    return scheme == "https" && (host == Url::parse(apple.authorizeEndpoint)->host() || host == apple.identityHost ||
                                 (host == DeploymentSettings::productionHost && url.path() == "/api/auth/apple/callback"));
}

// Whatever has another scheme, or none, counts as a link that must not have been opened.
bool goesToTheDesktop(const Url& url) {
    const std::string scheme = url.scheme() ? Text::lowercased(*url.scheme()) : "";
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

// Both windows are built anew for each input, so no state passes from one input to the next;
// within an input, the lines act on the same two windows in turn. For example, a first line
// starting with 'l' (0x6C) picks production (6 % 3 = 0) and the main frame (108 % 3 = 0), keeps
// unparsable text (bit 0x08) and adds a failed response (bit 0x04) with status 400.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MainWindow window;
    SignInWindow signIn;
    FakeWebView& signInView = *signIn.webViews->last();
    WebViewController& controller = *window.controller;
    FakeWebView& view = *window.webViews->last();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::size_t start = 0;
    bool first = true;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        // A last line without a break runs to the end of the input; start then lands one past the
        // size, which ends the loop.
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        // An empty line has no selector byte to read. It also leaves the environment choice to the
        // next line that has one.
        if (line.empty()) continue;
        const auto selector = static_cast<std::uint8_t>(line.front());
        const std::string text(line.substr(1));

        // The environment is set once, before any navigation, and this line's text is then also
        // used as a navigation. A custom choice whose URL was refused falls back to production.
        if (first) {
            first = false;
            const std::optional<Url> custom = WebViewController::acceptedCustomURL(text);
            if (custom && !custom->host()) std::abort();
            switch ((selector >> 4) % 3) {
            case 0: controller.setEnvironment(AppEnvironment::production()); break;
            case 1: controller.setEnvironment(AppEnvironment::sandbox()); break;
            default: controller.setEnvironment(custom ? AppEnvironment::custom(*custom) : AppEnvironment::production());
            }
        }

        WebNavigationAction action;
        if (selector % 3 != 2) action.targetFrame = WebViewFrameInfo{selector % 3 == 0, ""};
        const std::optional<Url> url = Url::parse(text);
        // Text that does not parse travels as unparsedURL only when bit 0x08 is set; otherwise the
        // action carries neither a request nor a text, which the policies must also survive.
        if (url) {
            action.request = HttpRequest(*url);
        } else if (selector & 0x08) {
            action.unparsedURL = text;
        }
        // The fake workspace keeps adding to one list, so the count taken here limits the check
        // below to what this line opened.
        const std::size_t openedBefore = window.rig.workspace->openedURLs().size();
        if (action.targetFrame) {
            const std::optional<NavigationActionPolicy> decision = view.decideAction(action);
            if (!decision) std::abort();
            // Reading the parsed URL is sound here because a request is set only when parsing
            // succeeded. Inner frames may load other hosts, so only the main frame is held to the
            // rule.
            if (*decision == NavigationActionPolicy::allow && action.targetFrame->isMainFrame && action.request &&
                !AppEnvironment::isInWindow(*url, controller.environment().environmentHost()))
                std::abort();
            if (*decision == NavigationActionPolicy::allow && !action.request && action.unparsedURL &&
                action.targetFrame->isMainFrame)
                std::abort();
        } else if (view.requestNewWindow(action) != nullptr) {
            std::abort();
        }
        for (std::size_t i = openedBefore; i < window.rig.workspace->openedURLs().size(); ++i) {
            if (!goesToTheDesktop(window.rig.workspace->openedURLs()[i])) std::abort();
        }

        // The sign-in view gets the same action, but no longer once the sign-in has ended.
        if (action.targetFrame && !signIn.signIn->done()) {
            const std::optional<NavigationActionPolicy> decision = signInView.decideAction(action);
            if (!decision) std::abort();
            if (*decision == NavigationActionPolicy::allow && action.targetFrame->isMainFrame &&
                (!action.request || !isApplesOrTheRedirect(*url)))
                std::abort();
        }

        if (selector & 0x04) {
            WebNavigationResponse response;
            response.isForMainFrame = true;
            // The two lowest bits give 400, 450, 500 or 550, all of them errors, so the main
            // frame's response must be cancelled each time.
            response.httpStatusCode = 400 + (selector & 0x03) * 50;
            response.url = url;
            if (view.decideResponse(response) != NavigationResponsePolicy::cancel) std::abort();
            controller.hideError();
        }
    }
    // Work still queued could end the sign-in or open a link, so both windows' queues are drained
    // before the final checks.
    window.rig.settle();
    signIn.queue->runUntilIdle();
    if (signIn.results > 1) std::abort();
    // This workspace belongs to the sign-in window alone and is held to a stricter rule than the
    // main window's: http and mail links fail here too.
    for (const Url& opened : signIn.workspace->openedURLs()) {
        if (!opened.scheme() || Text::lowercased(*opened.scheme()) != "https") std::abort();
    }
    return 0;
}
