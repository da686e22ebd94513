// Apple web sign-in's window on the real GTK window and WebKitGTK view: the window the user sees,
// the navigation policy answering WebKit's own decisions through a form post and the server's
// redirect to the outcome, and the user closing the window. Apple's page is played by the stand-in
// web application itself: the authorization address is set to its redirect path, the one
// address of that origin the window loads, whose page posts the outcome form back to it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <mutex>

#include "GtkTestLoop.h"
#include "ListeningPort.h"
#include "adapters/gtk/toolkit/GLibMainQueue.h"
#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/webkit/WebKitEngine.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeWorkspace.h"
#include "support/InMemoryUserDefaultsProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "web/AppleWebSignIn.h"

namespace norv {
namespace {

class AppleSignInWindowTest : public ::testing::Test {
protected:
    AppleSignInWindowTest() {
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    }

    void SetUp() override {
        if (!engine) GTEST_SKIP() << "no display";
    }

    LoopbackHttpServer::Response serve(const LoopbackHttpServer::Request& request) {
        std::lock_guard lock(mutex);
        if (request.method == "POST" && request.target == "/api/auth/apple/callback") {
            return LoopbackHttpServer::Response::redirect(303, "/signed-in#" + request.body);
        }
        if (request.target == "/api/auth/apple/callback?away") {
            return LoopbackHttpServer::Response::redirect(302, foreignUrl("/redirected"));
        }
        if (request.target.starts_with("/api/auth/apple/callback?")) {
            authorizeTarget = request.target;
            auto response = LoopbackHttpServer::Response::text(
                200, "<!doctype html><form method=post action=\"/api/auth/apple/callback\">"
                     "<input type=hidden name=state value=\"" + postedState + "\">"
                     "<input type=hidden name=id_token value=\"eyJ.gtk.sig\">"
                     "<input type=hidden name=code value=\"c-9\">"
                     "<input type=hidden name=user value='{\"name\":{\"firstName\":\"Ann\",\"lastName\":\"Lee\"},\"email\":\"ann@example.com\"}'>"
                     "</form>" + (autoSubmit ? "<script>document.forms[0].submit()</script>" : ""));
            response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
            return response;
        }
        return LoopbackHttpServer::Response::text(404, "not found");
    }

    static WebKitWebView* view(const AppleWebSignIn& signIn) { return WEBKIT_WEB_VIEW(gtkWidgetOf(*signIn.webView())); }

    // Starts an attempt, answers its providers request and waits until the window shows the page.
    std::shared_ptr<AppleWebSignIn> start() {
        AppleWebSignIn::Settings settings{server.url("/api/auth/apple/callback"), "idmsa.apple.com"};
        // "S1" is the state that the posted form must repeat. It and the nonce are expected again
        // in the authorization address.
        auto signIn = AppleWebSignIn::create({queue, http, windows, engine, workspace, settings}, *Url::parse(server.url("/")),
                                             "S1", "hashed-nonce");
        // Set before the start, so that no outcome can arrive unheard.
        signIn->onDone = [this](const nlohmann::json& result) { results.push_back(result); };
        signIn->start(nullptr);
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here, and the early return avoids using a task that does not exist.
        EXPECT_TRUE(http->lastTask());
        if (!http->lastTask()) return signIn;
        http->lastTask()->respond(200, nlohmann::json{{"apple", {{"enabled", true}, {"servicesId", "example.norv.web"},
                                                                 {"redirectUri", server.url("/api/auth/apple/callback")}}}}
                                           .dump());
        return signIn;
    }

    std::string foreignUrl(const std::string& path) const {
        return "http://localhost:" + std::to_string(foreign.port()) + path;
    }
    bool foreignWasAsked(const std::string& path) const {
        for (const LoopbackHttpServer::Request& request : foreign.requests()) {
            if (request.target == path) return true;
        }
        return false;
    }

    TemporaryFolder folder;
    std::mutex mutex;
    std::string postedState = "S1";
    bool autoSubmit = true;
    std::string authorizeTarget;
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request& r) { return serve(r); }};
    LoopbackHttpServer foreign{[](const LoopbackHttpServer::Request&) {
        auto response = LoopbackHttpServer::Response::text(200, "<!doctype html><p>foreign</p>");
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return response;
    }};
    std::shared_ptr<GLibMainQueue> queue = std::make_shared<GLibMainQueue>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folder.path());
    std::shared_ptr<InMemoryUserDefaultsProvider> defaults = std::make_shared<InMemoryUserDefaultsProvider>();
    std::shared_ptr<GtkWindows> windows = std::make_shared<GtkWindows>(defaults->standard());
    // WebKit starts only on a display.
    std::shared_ptr<WebKitEngine> engine =
        GtkTestLoop::displayReady()
            ? WebKitEngine::create({NORV_WEB_EXTENSION_FOLDER, folder / "webkit-data", folder / "webkit-cache"})
            : nullptr;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::vector<nlohmann::json> results;
};

TEST_F(AppleSignInWindowTest, TheOutcomeComesBackThroughAFormPostAndARedirect) {
    auto signIn = start();
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return signIn->window() != nullptr; }));
    GtkWindow* window = GtkWindows::gtkWindowOf(*signIn->window());
    ASSERT_TRUE(window);
    EXPECT_STREQ(gtk_window_get_title(window), "Sign in with Apple");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !results.empty(); })) << "no outcome";
    // The code returns as "authorization_code", and the first and last names of the user field are
    // joined to "Ann Lee".
    EXPECT_EQ(results, (std::vector<nlohmann::json>{{{"provider", "apple"}, {"id_token", "eyJ.gtk.sig"},
                                                      {"authorization_code", "c-9"}, {"name", "Ann Lee"},
                                                      {"email", "ann@example.com"}}}));
    // Only this part is searched for. Spaces must be written as %20, as in "code%20id_token", not
    // as plus signs.
    EXPECT_NE(authorizeTarget.find("&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=S1"
                                   "&nonce=hashed-nonce"),
              std::string::npos)
        << authorizeTarget;
    // The window is gone (closed, then released once WebKit's call had returned).
    EXPECT_FALSE(signIn->window());
    // Gives the queued release its turn before the list of windows is checked.
    GtkTestLoop::settle();
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(AppleSignInWindowTest, AWrongStateAndTheUserClosingTheWindow) {
    // The page now posts "forged", while the attempt still expects "S1". The result must be an
    // error without any token.
    postedState = "forged";
    auto signIn = start();
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results.back(), (nlohmann::json{{"provider", "apple"}, {"error", "failed"}, {"message", "state mismatch"}}));

    autoSubmit = false;
    // Without this, the wait for an outcome below would be met by the earlier one.
    results.clear();
    signIn = start();
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return signIn->window() && !authorizeTarget.empty(); }));
    GtkTestLoop::settle();
    // Acts like the user's close button. GTK delivers the close request from the main loop, so the
    // outcome has to be waited for.
    gtk_window_close(GtkWindows::gtkWindowOf(*signIn->window()));
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, (std::vector<nlohmann::json>{
                           {{"provider", "apple"}, {"error", "cancelled"}, {"message", "the window was closed"}}}));
}

// Apple's page leaving the allow-list in every way a page can: an https address goes to the
// browser, any other is dropped, and neither is asked for from inside the window, which stays on
// its page with the attempt open. A foreign sub-frame still loads.
TEST_F(AppleSignInWindowTest, NavigationsOffTheAllowListNeverLeaveTheWindow) {
    autoSubmit = false;
    auto signIn = start();
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return signIn->webView() && !authorizeTarget.empty(); }));
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !webkit_web_view_is_loading(view(*signIn)); }));
    const std::string page = signIn->webView()->url()->absoluteString();
    ListeningPort https;
    const std::string secure = "https://localhost:" + std::to_string(https.port()) + "/";
    auto click = [](const std::string& url, const std::string& target) {
        return "const a = document.createElement('a'); a.href = '" + url + "'; a.target = '" + target +
               "'; document.body.appendChild(a); a.click();";
    };
    struct Case {
        std::string kind;
        std::string script;
        std::string foreignPath;      // asked of the http server if the navigation leaked
        std::optional<std::string> browser;  // what the browser is handed
    };
    const std::vector<Case> cases = {
        {"http link click", click(foreignUrl("/link-click"), ""), "/link-click", std::nullopt},
        {"http form post",
         "const f = document.createElement('form'); f.method = 'post'; f.action = '" + foreignUrl("/form-post") +
             "'; document.body.appendChild(f); f.submit();",
         "/form-post", std::nullopt},
        {"http script location", "location.href = '" + foreignUrl("/script-location") + "';", "/script-location",
         std::nullopt},
        {"redirect of the web application's page", "location.href = '/api/auth/apple/callback?away';", "/redirected",
         std::nullopt},
        {"https link click", click(secure + "link-click", ""), "", secure + "link-click"},
        {"https script location", "location.href = '" + secure + "script-location';", "", secure + "script-location"},
        {"https target blank", click(secure + "blank", "_blank"), "", secure + "blank"},
        {"https window open", "window.open('" + secure + "window-open');", "", secure + "window-open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::size_t opened = workspace->openedURLs().size();
        bool evaluated = false;
        const std::string block = "{" + c.script + "}";
        webkit_web_view_evaluate_javascript(
            view(*signIn), block.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &evaluated);
        ASSERT_TRUE(GtkTestLoop::runUntil([&] { return evaluated; }));
        if (c.browser) {
            ASSERT_TRUE(GtkTestLoop::runUntil([&] { return workspace->openedURLs().size() > opened; }));
        }
        GtkTestLoop::settle(std::chrono::milliseconds(300));
        ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !webkit_web_view_is_loading(view(*signIn)); }));
        if (c.browser) {
            ASSERT_EQ(workspace->openedURLs().size(), opened + 1);
            EXPECT_EQ(workspace->openedURLs().back().absoluteString(), *c.browser);
        } else {
            EXPECT_EQ(workspace->openedURLs().size(), opened);
            EXPECT_FALSE(foreignWasAsked(c.foreignPath));
        }
        EXPECT_FALSE(https.wasConnectedTo());
        EXPECT_TRUE(results.empty());
        ASSERT_TRUE(signIn->webView());
        EXPECT_EQ(signIn->webView()->url()->absoluteString(), page);
    }

    const std::string frame = "{const f = document.createElement('iframe'); f.src = '" + foreignUrl("/sub-frame") +
                              "'; document.body.appendChild(f);}";
    webkit_web_view_evaluate_javascript(view(*signIn), frame.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(GtkTestLoop::runUntil([&] { return foreignWasAsked("/sub-frame"); }));
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace norv
