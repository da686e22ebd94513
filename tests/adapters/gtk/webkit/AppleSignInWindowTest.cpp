// Apple web sign-in's window on the real GTK window and WebKitGTK view: the window the user sees,
// the navigation policy answering WebKit's own decisions through a form post and the server's
// redirect to the outcome, and the user closing the window. Apple's page is played by the stand-in
// web application itself: the authorization address is set to its redirect path, the one
// address of that origin the window loads, whose page posts the outcome form back to it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include "GtkTestLoop.h"
#include "adapters/gtk/toolkit/GLibMainQueue.h"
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

    // Starts an attempt, answers its providers request and waits until the window shows the page.
    std::shared_ptr<AppleWebSignIn> start() {
        AppleWebSignIn::Settings settings{server.url("/api/auth/apple/callback"), "idmsa.apple.com"};
        auto signIn = AppleWebSignIn::create({queue, http, windows, engine, workspace, settings}, *Url::parse(server.url("/")),
                                             "S1", "hashed-nonce");
        signIn->onDone = [this](const nlohmann::json& result) { results.push_back(result); };
        signIn->start(nullptr);
        EXPECT_TRUE(http->lastTask());
        if (!http->lastTask()) return signIn;
        http->lastTask()->respond(200, nlohmann::json{{"apple", {{"enabled", true}, {"servicesId", "example.norv.web"},
                                                                 {"redirectUri", server.url("/api/auth/apple/callback")}}}}
                                           .dump());
        return signIn;
    }

    TemporaryFolder folder;
    std::mutex mutex;
    std::string postedState = "S1";
    bool autoSubmit = true;
    std::string authorizeTarget;
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request& r) { return serve(r); }};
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
    EXPECT_EQ(results, (std::vector<nlohmann::json>{{{"provider", "apple"}, {"id_token", "eyJ.gtk.sig"},
                                                      {"authorization_code", "c-9"}, {"name", "Ann Lee"},
                                                      {"email", "ann@example.com"}}}));
    EXPECT_NE(authorizeTarget.find("&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=S1"
                                   "&nonce=hashed-nonce"),
              std::string::npos)
        << authorizeTarget;
    // The window is gone (closed, then released once WebKit's call had returned).
    EXPECT_FALSE(signIn->window());
    GtkTestLoop::settle();
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(AppleSignInWindowTest, AWrongStateAndTheUserClosingTheWindow) {
    postedState = "forged";
    auto signIn = start();
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results.back(), (nlohmann::json{{"provider", "apple"}, {"error", "failed"}, {"message", "state mismatch"}}));

    autoSubmit = false;
    results.clear();
    signIn = start();
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return signIn->window() && !authorizeTarget.empty(); }));
    GtkTestLoop::settle();
    gtk_window_close(GtkWindows::gtkWindowOf(*signIn->window()));
    ASSERT_TRUE(GtkTestLoop::runUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, (std::vector<nlohmann::json>{
                           {{"provider", "apple"}, {"error", "cancelled"}, {"message", "the window was closed"}}}));
}

}  // namespace
}  // namespace norv
