// The sign-in broker wired as the program wires it, to a page in a fake web view behind the real
// bridge, on the real run loop and libcurl, against stand-in servers on 127.0.0.1. A "browser"
// double (the workspace's URL opener) loads what it is asked to open and hands a redirect to the
// callback scheme to the sessions, as the desktop hands it to the running program.
#pragma once

#include <gtest/gtest.h>
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/signin/BrowserWebAuthenticationSessions.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/Json.h"
#include "support/CapturingLog.h"
#include "support/FakeBundle.h"
#include "support/FakeSystemInfo.h"
#include "tunnel/TunnelEngine.h"
#include "support/FakeWebView.h"
#include "support/FakeWebViewFactory.h"
#include "support/FakeWebViewUserContentController.h"
#include "support/FakeWindows.h"
#include "support/InMemoryUserDefaultsProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "web/WebBridge.h"

namespace norv {

// A GET without following redirects: the status and the Location field.
struct BrowserLoad {
    // Stays 0 when the transfer fails, so a refused or timed-out load can be told from any HTTP
    // answer.
    long status = 0;
    // Filled from CURLINFO_REDIRECT_URL, the absolute address curl would go to next, so a relative
    // Location arrives resolved. Empty when the answer is no redirect.
    std::optional<std::string> location;
    std::string body;
};

// Blocks the calling thread until the answer is complete or 10 s have passed. A form body turns
// the GET into a POST.
inline BrowserLoad browserLoad(const std::string& url, const std::optional<std::string>& formBody = std::nullopt) {
    BrowserLoad load;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps proxy variables in the environment from diverting requests meant for the loopback
    // servers.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // curl keeps this pointer instead of copying the text, so the body must live until the
    // transfer ends; the caller's argument does.
    if (formBody) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, formBody->c_str());
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning anything but the full byte count would make curl abort the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &load.body);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &load.status);
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        // The text belongs to the curl handle, so it is copied before the cleanup below frees it.
        if (location) load.location = location;
    }
    curl_easy_cleanup(curl);
    return load;
}

class FollowingBrowser final : public Workspace {
public:
    // Runs inside openURL, before that returns. When unset, the address is only recorded.
    std::function<void(const Url& url)> onOpen;

    bool openURL(const Url& url) override {
        opened.push_back(url.absoluteString());
        if (onOpen) onOpen(url);
        return true;
    }
    void open(const std::vector<Url>&, const std::filesystem::path&, OpenConfiguration, OpenCompletion) override {}
    void openApplication(const std::filesystem::path&, OpenConfiguration, OpenApplicationCompletion) override {}
    std::optional<std::filesystem::path> urlForApplicationToOpen(const Url&) const override { return std::nullopt; }
    std::vector<std::filesystem::path> urlsForApplicationsToOpen(const Url&) const override { return {}; }
    std::optional<std::filesystem::path> urlForApplication(std::string_view) const override { return std::nullopt; }
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(std::string_view) const override { return {}; }
    std::shared_ptr<RunningApplication> runningApplication(ProcessIdentifier) const override { return nullptr; }

    std::vector<std::string> opened;
};

class SignInRig : public ::testing::Test {
protected:
    class NoHaptics final : public HapticFeedbackPerformer {
    public:
        void perform(Pattern, PerformanceTime) override {}
    };

    static inline const std::string pageHost{DeploymentSettings::productionHost};

    // Each test calls this itself, before signIn, because the provider settings differ between
    // tests. A failed ASSERT leaves only this function, not the test that called it.
    void wire(NativeAuth::GoogleSettings google, AppleWebSignIn::Settings apple = {}) {
        // The engine is installed through static calls and outlives a single test, so what an
        // earlier test installed is dropped first.
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<FakeSystemInfo>(OperatingSystemVersion{15, 0, 0}));
        auth = NativeAuth::create({queue, bundle, http, sessions, windows, webViews, browser, nullptr, std::move(google),
                                   std::move(apple)});
        bridge = WebBridge::create({queue, log, defaults, http, bundle, std::make_shared<NoHaptics>(), controller, auth});
        bridge->webView = view;
        // The page's address and the host passed with each message are built from the same
        // pageHost, so the two agree.
        view->setUrl("https://" + pageHost + "/account");
        bridge->installScript(AppEnvironment::production());
        ASSERT_TRUE(view->post(WebBridge::nativeHandlerName, {{"name", "ready"}}, true, pageHost));
        // Drops the scripts evaluated during the wiring, so pageAnswer sees only calls made
        // afterwards.
        view->clearEvaluatedScripts();
    }

    // Returns once the bridge has taken the message. The outcome comes later, through
    // runUntilAnswered.
    void signIn(const std::string& provider, const std::string& nonce = "nonce-of-the-page-0123") {
        ASSERT_TRUE(view->post(WebBridge::nativeHandlerName,
                               {{"name", "auth"}, {"payload", {{"action", "start"}, {"provider", provider}, {"nonce", nonce}}}},
                               true, pageHost));
    }

    // Runs the main loop until `done` holds (checked every 5 ms) or 20 s pass; whether it held.
    bool runUntil(const std::function<bool()>& done) {
        // The limit is looked at only when the timer fires, so a task that blocks the loop can
        // outlast it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool held = false;
        auto timer = queue->scheduleTimer(Seconds(0.005), true, Seconds(0), [&] {
            // The condition is tested before the deadline, so one that comes true on the last tick
            // still counts as held.
            held = done();
            if (held || std::chrono::steady_clock::now() > deadline) queue->stop();
        });
        queue->run();
        // The callback refers to this function's locals, so the repeating timer must end before
        // they do; otherwise a later run would call it with dead references.
        timer->invalidate();
        return held;
    }

    // The argument of the page's latest `onAuth` call.
    std::optional<nlohmann::json> pageAnswer() const {
        std::optional<nlohmann::json> answer;
        for (const std::string& script : view->evaluatedScripts()) {
            const std::string prefix = "window.norv?.onAuth?.(";
            // Cuts the prefix and the last two characters: a script of the prefix, {"a":1} and
            // ");" has 31 characters, of which the 7 from index 22 are parsed. Later matches
            // overwrite earlier ones, so the latest call wins.
            if (script.starts_with(prefix)) answer = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
        }
        return answer;
    }

    // Runs the main loop until the page has received an `onAuth` call; its argument.
    std::optional<nlohmann::json> runUntilAnswered() {
        // The result can be ignored because a timeout shows as an empty pageAnswer. An earlier
        // answer satisfies the condition at once, so clear the view's evaluated scripts before a
        // second sign-in.
        runUntil([this] { return pageAnswer().has_value(); });
        return pageAnswer();
    }

    // Members are built in this order and destroyed in reverse. The HTTP factory needs the folder,
    // the sessions need browser, queue and log, and the view needs the controller, so each must
    // stay below what it uses.
    std::shared_ptr<RunLoopMainQueue> queue = std::make_shared<RunLoopMainQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    TemporaryFolder folder;
    std::shared_ptr<CurlHttpSessionFactory> http = std::make_shared<CurlHttpSessionFactory>(folder.path());
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::shared_ptr<FollowingBrowser> browser = std::make_shared<FollowingBrowser>();
    std::shared_ptr<BrowserWebAuthenticationSessions> sessions = BrowserWebAuthenticationSessions::create(browser, queue, log);
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeWebViewFactory> webViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<InMemoryUserDefaultsProvider> defaults = std::make_shared<InMemoryUserDefaultsProvider>();
    std::shared_ptr<FakeWebViewUserContentController> controller = std::make_shared<FakeWebViewUserContentController>();
    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>(controller);
    // Null until wire has run, as is the bridge.
    std::shared_ptr<NativeAuth> auth;
    std::shared_ptr<WebBridge> bridge;
};

}  // namespace norv
