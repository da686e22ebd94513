// The main window as the program makes it, on the real GTK and WebKitGTK adapters and the GLib
// main queue, with the VPN side on test doubles, showing pages of two servers on 127.0.0.1: the
// application's own (the environment's host, 127.0.0.1) and a foreign one (reached as
// localhost, so another host and another origin). One window serves every test of the suite,
// as each WebKit start costs about half a second.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapters/gtk/toolkit/GLibMainQueue.h"
#include "adapters/gtk/toolkit/GtkAlert.h"
#include "adapters/gtk/toolkit/GtkAppWindow.h"
#include "adapters/gtk/toolkit/GtkApplicationActivity.h"
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"
#include "adapters/gtk/toolkit/GtkViews.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/webkit/GtkWebView.h"
#include "adapters/gtk/webkit/WebKitContentController.h"
#include "adapters/gtk/webkit/WebKitEngine.h"
#include "GtkTestLoop.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/WebWindowController.h"
#include "support/CapturingLog.h"
#include "support/FakeBundle.h"
#include "support/FakeDarwinNotify.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeNetworkExtension.h"
#include "support/FakeSystemExtensions.h"
#include "support/FakeSystemInfo.h"
#include "support/FakeUserNotifications.h"
#include "support/FakeWorkspace.h"
#include "support/InMemoryUserDefaultsProvider.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"
#include "web/EnvironmentStore.h"

namespace norv {

// Joins a web window controller to real adapters and doubles and hands both to the tests. Two
// loopback servers answer from one page table; scripts in those pages post messages to the native
// side, and what came of them is read back as lines of the capturing log. Loading the own page
// relies on this: it runs the GLib loop until a new ready line is logged. Pages can be added or
// replaced while the servers run, and haptic feedback is swallowed without effect.
class NoHaptics final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

// Pages by path, shared by both servers; a path without a page or redirect answers 404.
class TestPages {
public:
    // A second call for the same path replaces the page. The next request sees it, as answer()
    // looks the table up afresh.
    void set(const std::string& path, std::string html) {
        std::lock_guard lock(mutex_);
        pages_[path] = std::move(html);
    }
    // The location is sent as given, so a path on the same server and a full address on the
    // foreign one both work.
    void setRedirect(const std::string& path, std::string location) {
        std::lock_guard lock(mutex_);
        redirects_[path] = std::move(location);
    }
    // A redirect wins over a page set under the same path. The key must equal the request's target
    // exactly.
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& request) const {
        std::lock_guard lock(mutex_);
        if (const auto redirect = redirects_.find(request.target); redirect != redirects_.end()) {
            return LoopbackHttpServer::Response::redirect(302, redirect->second);
        }
        const auto page = pages_.find(request.target);
        auto response = page == pages_.end() ? LoopbackHttpServer::Response::text(404, "<h1>Not found</h1>")
                                             : LoopbackHttpServer::Response::text(200, page->second);
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        // Keeps WebKit from storing the page, so that loading it again asks the server and shows
        // what set() last put there.
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }

private:
    // Guards both maps, so that a test can change them while a server is answering. Mutable
    // because answer() is const and still has to lock.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> redirects_;
};

// The order of the members matters: they are built from top to bottom, before the constructor's
// body, and destroyed in reverse. The folder, pages, queue, user defaults and engine therefore
// stand above the members whose initialisers use them.
struct MainWindowWorld {
    MainWindowWorld() {
        GtkTestLoop::displayReady();
        // WebKit writes under the XDG folders; keep it in the test's own folder.
        for (const char* sub : {"data", "cache", "config"}) std::filesystem::create_directories(folder / sub);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setStandardPages();
        // This state is not held by the world object, so it is reset before the fake system is
        // installed, and again in the destructor.
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<FakeSystemInfo>(OperatingSystemVersion{15, 0, 0}));
        // The server's port is known only at run time, so the address is taken from the running
        // server. It is stored before the controller is made, in the same user defaults that the
        // ports carry.
        EnvironmentStore::setCurrent(*userDefaults->standard(), AppEnvironment::custom(*Url::parse(own.url("/"))));
        // Still null up to here; it has to be made before the ports below take the pointer.
        systemExtension = SystemExtension::create({systemExtensions, log, bundle, alerts, windows, workspace});
        WebViewController::Ports ports{queue,         log,        userDefaults,      notificationCenter, application,
                                       alerts,        workspace,  views,             engine,             popUpMenus,
                                       http,          bundle,     haptics,           contentController,  networkExtension,
                                       userNotifications, darwinNotify, systemExtension, nullptr};
        controller = WebWindowController::create(windows, ports);
        // Needs the controller's window, so it cannot come earlier.
        application->follow(GtkWindows::gtkWindowOf(*controller->window()));
        controller->showWindow();
        networkExtension->answerAll();
    }
    // The members would go in this order anyway, but only after this body. Letting go of the
    // controller and the system extension here puts that before the tunnel engine's reset.
    ~MainWindowWorld() {
        controller.reset();
        systemExtension.reset();
        TunnelEngine::resetForTesting();
    }

    // The own host's page: it reads the injected object in its first script, says ready, links
    // to a foreign page and embeds a foreign frame that posts too. The foreign pages post as well.
    void setStandardPages() {
        const std::string foreignBase = foreignUrl("");
        pages.set("/", "<!doctype html><html><head><meta name=\"theme-color\" content=\"#336699\">"
                       "<script>window.webkit.messageHandlers.log.postMessage('norvNative=' + typeof window.norvNative);"
                       "window.webkit.messageHandlers.native.postMessage({name: 'ready', payload: {}});</script></head>"
                       "<body style=\"background:#f4f4f4;font-family:sans-serif\"><h1>NORV test page</h1>"
                       "<p><a id=\"outside\" href=\"" + foreignBase + "/outside.html\">An outside link</a></p>"
                       "<iframe src=\"" + foreignBase + "/frame.html\" width=\"300\" height=\"80\"></iframe></body></html>");
        // Asks for a disconnect, so a message that slipped through the gate would show as a VPN
        // line in the log. It is posted on each load of the own page.
        pages.set("/frame.html", "<!doctype html><p>foreign frame</p><script>"
                                 "window.webkit.messageHandlers.native.postMessage({name: 'vpn', payload: {action: 'disconnect'}});"
                                 "</script>");
        // Posts the same message as the own page, so the ready line would appear if the sender's
        // host were not checked.
        pages.set("/foreign.html", "<!doctype html><p>foreign page</p><script>"
                                   "window.webkit.messageHandlers.native.postMessage({name: 'ready', payload: {}});"
                                   "</script>");
        pages.set("/outside.html", "<!doctype html><p>outside</p>");
    }
    // Counts whole lines that are equal, not prefixes. Clearing the log starts the count again at
    // zero.
    std::size_t countLines(const std::string& line) const {
        std::size_t count = 0;
        for (const std::string& logged : log->lines()) count += logged == line;
        return count;
    }
    // Loads the environment's page afresh and waits until it said ready.
    bool loadOwnPage() {
        // Earlier ready lines may still be in the log. With one there already, the wait ends at
        // the second; without this count it would end at once, before the new page had loaded.
        const std::size_t readyBefore = countLines("[bridge] page ready");
        // Set on each call because a test may have left another environment behind, such as a port
        // that refuses connections.
        webViewController().setEnvironment(AppEnvironment::custom(*Url::parse(own.url("/"))));
        webViewController().load();
        return GtkTestLoop::runUntil([&] { return countLines("[bridge] page ready") > readyBefore; });
    }

    WebViewController& webViewController() const { return *controller->webViewController(); }
    // The cast is unchecked: it holds because the engine passed in the ports is the WebKitGTK one.
    // The reference is good only while the controller keeps its view.
    GtkWebView& webView() const { return static_cast<GtkWebView&>(*webViewController().webView()); }
    GtkAppWindow& window() const { return static_cast<GtkAppWindow&>(*controller->window()); }

    TemporaryFolder folder;
    TestPages pages;
    // Captures this, so the world must stay at one address. The pages are declared above and thus
    // outlive both servers.
    LoopbackHttpServer own{[this](const auto& request) { return pages.answer(request); }};
    LoopbackHttpServer foreign{[this](const auto& request) { return pages.answer(request); }};
    std::string foreignUrl(const std::string& path) const {
        return "http://localhost:" + std::to_string(foreign.port()) + path;
    }

    std::shared_ptr<GLibMainQueue> queue = std::make_shared<GLibMainQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<LocalNotificationCenter> notificationCenter = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<InMemoryUserDefaultsProvider> userDefaults = std::make_shared<InMemoryUserDefaultsProvider>();
    std::shared_ptr<GtkApplicationActivity> application = std::make_shared<GtkApplicationActivity>(notificationCenter, nullptr);
    std::shared_ptr<GtkAlerts> alerts = std::make_shared<GtkAlerts>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<GtkViews> views = std::make_shared<GtkViews>();
    // Data and cache go below the temporary folder, apart from the XDG folders set in the
    // constructor. Tests can also make bare views from this engine.
    std::shared_ptr<WebKitEngine> engine = WebKitEngine::create(
        {NORV_WEB_EXTENSION_FOLDER, folder / "webkit-data", folder / "webkit-cache"});
    std::shared_ptr<GtkPopUpMenus> popUpMenus = std::make_shared<GtkPopUpMenus>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folder.path());
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::shared_ptr<NoHaptics> haptics = std::make_shared<NoHaptics>();
    // Belongs to the main window's view; a test with a bare view makes a controller of its own,
    // which keeps the two sets of handlers apart.
    std::shared_ptr<WebKitContentController> contentController = engine->makeUserContentController();
    std::shared_ptr<FakeNetworkExtension> networkExtension = FakeNetworkExtension::create(notificationCenter);
    std::shared_ptr<FakeUserNotifications> userNotifications = std::make_shared<FakeUserNotifications>();
    std::shared_ptr<FakeDarwinNotify> darwinNotify = std::make_shared<FakeDarwinNotify>();
    std::shared_ptr<FakeSystemExtensions> systemExtensions = std::make_shared<FakeSystemExtensions>();
    std::shared_ptr<GtkWindows> windows = std::make_shared<GtkWindows>(userDefaults->standard());
    std::shared_ptr<SystemExtension> systemExtension;
    // Filled in by the constructor's body once the ports are complete; the accessors above
    // dereference it without a check.
    std::shared_ptr<WebWindowController> controller;
};

}  // namespace norv
