// The main window in a real WebKitGTK view: the page gate with frames learned in the web
// process, the injected object before the page's first script, navigation policy, load
// failures on the overlay, a web process that dies, and the page's theme colour.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "ListeningPort.h"
#include "MainWindowFixture.h"
#include "platform/HttpStatusText.h"

namespace norv {
namespace {

using GtkTestLoop::runUntil;

// A port on 127.0.0.1 where nothing listens: bound, then closed.
int closedPort() {
    // Asks the kernel for a free port and gives it back at once, so that a connection to the
    // returned number on the loopback address is refused instead of left to time out.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the zeroed address is 0, which lets the kernel choose a free one. getsockname
    // then writes the chosen port back into `address`, so it has to run while the socket is still
    // open.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    // The address holds the port in network byte order; callers put the number into a URL and need
    // it in host order.
    return ntohs(address.sin_port);
}

// Writes `surface` at half its size, small enough to keep beside the documentation.
bool writeHalfSizePng(cairo_surface_t* surface, const std::string& path) {
    // Integer division drops an odd last pixel: a surface 1121 wide gives a picture 560 wide.
    const int width = cairo_image_surface_get_width(surface) / 2;
    const int height = cairo_image_surface_get_height(surface) / 2;
    cairo_surface_t* half = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(half);
    // The scale comes before the source is set because cairo ties a source to the user space in
    // force at that moment. Set afterwards, the scale would not shrink the picture.
    cairo_scale(cr, 0.5, 0.5);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Setting a source surface makes a new pattern, so the filter can only be chosen after that
    // call.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(half, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(half);
    return written;
}

// Writes the visible part of the web view as a PNG.
bool snapshotWebView(WebKitWebView* view, const std::filesystem::path& file) {
    // Carries the outcome from the callback back to this function. `done` is kept apart from
    // `written` so that a snapshot that failed ends the wait as well and is then returned as
    // false.
    struct Result {
        bool done = false;
        bool written = false;
        std::string path;
    } result{false, false, file.string()};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            // The callback has no captures, since GLib takes a plain function pointer; the result
            // reaches it through `data`.
            auto* result = static_cast<Result*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            if (surface) {
                result->written = writeHalfSizePng(surface, result->path);
                cairo_surface_destroy(surface);
            }
            result->done = true;
        },
        &result);
    // The snapshot is finished from the main loop, so the loop has to run here before there is
    // anything to return.
    runUntil([&] { return result.done; });
    return result.written;
}

// Draws a widget and what it holds as a PNG.
bool snapshotWidget(GtkWidget* widget, const std::filesystem::path& file) {
    // The size is that of the last layout, so the widget must already have been given its place in
    // a window.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // This draws straight into the context before it returns, so unlike the web view's snapshot it
    // needs no turn of the main loop.
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    const bool written = writeHalfSizePng(surface, file.string());
    cairo_surface_destroy(surface);
    return written;
}

class MainWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (GtkTestLoop::displayReady()) world = new MainWindowWorld();
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        if (!world) GTEST_SKIP() << "no display";
        ASSERT_TRUE(world->loadOwnPage()) << "the own page never said ready";
        // The page's theme colour may be reported after it said ready; let it land first.
        ASSERT_TRUE(runUntil([] { return world->window().backgroundColor() != Color::black(); }));
        world->log->clear();
    }

    static std::filesystem::path screenshotFolder() {
        std::filesystem::path folder = std::filesystem::path(NORV_BINARY_DIR) / "screenshots";
        // A folder that already exists is no error here, so several tests can write into it.
        std::filesystem::create_directories(folder);
        return folder;
    }
    static bool overlayShown() { return !world->webViewController().errorView()->view()->isHidden(); }
    static std::string overlayMessage() { return world->webViewController().errorView()->messageLabel->stringValue(); }
    static GtkWidget* overlayWidget() { return gtkWidgetOf(*world->webViewController().errorView()->view()); }

    // Whether the foreign server was asked for `path` (its frame page is asked for by every own page).
    static bool foreignWasAsked(const std::string& path) {
        for (const LoopbackHttpServer::Request& request : world->foreign.requests()) {
            if (request.target == path) return true;
        }
        return false;
    }

    // A native call made now reaches the shown document: it posts back through the bridge.
    static bool pageAnswers(const std::string& word) {
        world->webViewController().bridge()->evaluate("window.webkit.messageHandlers.log.postMessage('" + word + "');");
        return runUntil([&] { return world->countLines("[web] \"" + word + "\"") == 1; });
    }

    static inline MainWindowWorld* world = nullptr;
};

TEST_F(MainWindowTest, OwnMainFramePassesTheGateAndSeesTheInjectedObjectBeforeItsFirstScript) {
    // SetUp emptied the log after its own load. Loading once more makes both counts below belong
    // to exactly one load, and a script or message handled twice would show as 2.
    ASSERT_TRUE(world->loadOwnPage());
    EXPECT_EQ(world->countLines("[web] \"norvNative=object\""), 1u);
    EXPECT_EQ(world->countLines("[bridge] page ready"), 1u);
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(snapshotWebView(WEBKIT_WEB_VIEW(world->webView().widget()), screenshotFolder() / "page.png"));
}

TEST_F(MainWindowTest, CrossOriginFrameIsRefusedWithTheBridgesLine) {
    ASSERT_TRUE(world->loadOwnPage());
    // The frame's message may arrive after the page said ready, so the line is waited for. The
    // page is loaded again above because SetUp cleared whatever its first load had logged.
    EXPECT_TRUE(runUntil([] { return world->countLines("[bridge] dropped 'native' from localhost (main frame: false)") == 1; }));
    // Nothing of the frame's "vpn" message reached the VPN manager.
    EXPECT_TRUE(world->log->linesStartingWith("[bridge] vpn").empty());
}

TEST_F(MainWindowTest, OutsideLinkGoesToTheWorkspaceAndThePageStays) {
    const std::string outside = world->foreignUrl("/outside.html");
    // The length of -1 means that the script ends at its NUL. No callback is given, so the test
    // watches the workspace for the effect of the click.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(world->webView().widget()),
                                        "document.getElementById('outside').click();", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_TRUE(runUntil([] { return !world->workspace->openedURLs().empty(); }));
    // Leaves time for a second opening or a late navigation to show up; without it the count of 1
    // and the unchanged URL could be checked too early.
    GtkTestLoop::settle(std::chrono::milliseconds(200));
    ASSERT_EQ(world->workspace->openedURLs().size(), 1u);
    EXPECT_EQ(world->workspace->openedURLs()[0].absoluteString(), outside);
    EXPECT_EQ(world->countLines("[shell] opening outside the app: " + outside), 1u);
    EXPECT_EQ(world->webView().url()->absoluteString(), world->own.url("/"));
    EXPECT_FALSE(overlayShown());
}

// Every way a page leaves for another site, with servers that answer and one that refuses the
// connection: the link reaches the desktop, the outside server hears nothing (no request, and
// over https not even a connection), the shown document keeps its state and no overlay appears.
TEST_F(MainWindowTest, OutsideMainFrameNavigationsReachTheDesktopBeforeAnyRequestLeaves) {
    world->pages.setRedirect("/redirect-out", world->foreignUrl("/redirected"));
    const std::string refusing = "http://localhost:" + std::to_string(closedPort()) + "/refusing";
    ListeningPort https;
    const std::string secure = "https://localhost:" + std::to_string(https.port()) + "/link-click";
    struct Case {
        std::string kind;
        std::string url;
        std::string script;
    };
    auto click = [](const std::string& url, const std::string& target) {
        return "const a = document.createElement('a'); a.href = '" + url + "'; a.target = '" + target +
               "'; document.body.appendChild(a); a.click();";
    };
    const std::vector<Case> cases = {
        {"link click", world->foreignUrl("/link-click#part"), click(world->foreignUrl("/link-click#part"), "")},
        {"form post", world->foreignUrl("/form-post"),
         "const f = document.createElement('form'); f.method = 'post'; f.action = '" + world->foreignUrl("/form-post") +
             "'; const i = document.createElement('input'); i.name = 'secret'; i.value = 'body'; f.appendChild(i);"
             "document.body.appendChild(f); f.submit();"},
        {"script location", world->foreignUrl("/script-location"),
         "location.href = '" + world->foreignUrl("/script-location") + "';"},
        {"redirect of our page", world->foreignUrl("/redirected"), "location.href = '/redirect-out';"},
        {"sub-frame moving the main frame", world->foreignUrl("/from-frame"),
         "const f = document.createElement('iframe'); f.srcdoc = \"<script>top.location.href = '" +
             world->foreignUrl("/from-frame") + "';</script>\"; document.body.appendChild(f);"},
        {"target blank", world->foreignUrl("/blank-target"), click(world->foreignUrl("/blank-target"), "_blank")},
        {"window open", world->foreignUrl("/window-open"), "window.open('" + world->foreignUrl("/window-open") + "');"},
        {"server refusing connections", refusing, click(refusing, "")},
        {"https link click", secure, click(secure, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::size_t opened = world->workspace->openedURLs().size();
        const std::int64_t generation = world->webViewController().bridge()->documentGeneration();
        // A block of its own, so that each case's names are its own.
        const std::string block = "{" + c.script + "}";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(world->webView().widget()), block.c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(runUntil([&] { return world->workspace->openedURLs().size() > opened; }));
        GtkTestLoop::settle(std::chrono::milliseconds(300));
        ASSERT_EQ(world->workspace->openedURLs().size(), opened + 1);
        EXPECT_EQ(world->workspace->openedURLs().back().absoluteString(), c.url);
        EXPECT_FALSE(foreignWasAsked(Url::parse(c.url)->path()));
        EXPECT_FALSE(https.wasConnectedTo());
        EXPECT_FALSE(overlayShown()) << overlayMessage();
        EXPECT_EQ(world->webView().url()->absoluteString(), world->own.url("/"));
        EXPECT_TRUE(world->webViewController().bridge()->pageReady());
        EXPECT_EQ(world->webViewController().bridge()->documentGeneration(), generation);
        EXPECT_TRUE(pageAnswers("answers after " + c.kind)) << testing::PrintToString(world->log->lines());
    }
}

TEST_F(MainWindowTest, AForeignSubFrameStillLoadsAndThePageStays) {
    world->pages.set("/sub-frame", "<!doctype html><p>sub-frame</p>");
    const std::size_t opened = world->workspace->openedURLs().size();
    const std::int64_t generation = world->webViewController().bridge()->documentGeneration();
    const std::string script = "{const f = document.createElement('iframe'); f.src = '" +
                               world->foreignUrl("/sub-frame") + "'; document.body.appendChild(f);"
                               "f.onload = () => window.webkit.messageHandlers.log.postMessage('sub-frame loaded');}";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(world->webView().widget()), script.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(runUntil([] { return world->countLines("[web] \"sub-frame loaded\"") == 1; }));
    EXPECT_TRUE(foreignWasAsked("/sub-frame"));
    EXPECT_EQ(world->workspace->openedURLs().size(), opened);
    EXPECT_EQ(world->webViewController().bridge()->documentGeneration(), generation);
    EXPECT_TRUE(pageAnswers("answers after a sub-frame"));
}

// The web process hands over a page's value as deep as its JSON text can be written (20,000
// levels arrive; at 40,000 the page's side gives up and sends none); the bridge gets none of
// what nests deeper than JSON text is read.
TEST_F(MainWindowTest, ADeeplyNestedMessageIsRefusedAsMalformed) {
    for (const int depth : {1000, 20000, 40000}) {
        SCOPED_TRACE(depth);
        world->log->clear();
        const std::string script = "{let v = []; for (let i = 0; i < " + std::to_string(depth) + "; i++) v = [v];"
            "window.webkit.messageHandlers.native.postMessage({name: 'vpn', payload: {action: 'connect', server: v}});"
            "window.webkit.messageHandlers.native.postMessage(v);}";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(world->webView().widget()), script.c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(runUntil([] { return world->countLines("[bridge] malformed native message: null") == 2; })) << testing::PrintToString(world->log->lines());
        EXPECT_TRUE(world->log->linesStartingWith("[bridge] vpn").empty());
        EXPECT_TRUE(pageAnswers("answers after a deep message"));
    }
}

TEST_F(MainWindowTest, MainFrame404ShowsTheOverlayWithTheStatusLine) {
    const std::string missing = world->own.url("/missing");
    // Loads on the view itself and leaves the controller's environment alone. That is why the
    // message below names the missing page while the overlay's URL label still shows the
    // environment's address.
    world->webView().load(HttpRequest(*Url::parse(missing)));
    ASSERT_TRUE(runUntil([] { return overlayShown(); }));
    // Lets later events of the same load arrive, in case one of them replaces the message or hides
    // the overlay again.
    GtkTestLoop::settle(std::chrono::milliseconds(200));
    EXPECT_EQ(overlayMessage(), "HTTP 404 " + HttpStatusText::localizedString(404) + " from " + missing);
    EXPECT_EQ(world->webViewController().errorView()->environmentLabel->stringValue(), "Environment: Custom URL");
    EXPECT_EQ(world->webViewController().errorView()->urlLabel->stringValue(), world->own.url("/"));
    // SetUp waited for a background other than black, so black here shows that the failure reset
    // the page's colour.
    EXPECT_EQ(world->window().backgroundColor(), Color::black());
    EXPECT_TRUE(snapshotWidget(gtk_bin_get_child(GTK_BIN(world->window().gtkWindow())), screenshotFolder() / "overlay.png"));
}

TEST_F(MainWindowTest, RefusedPortShowsTheMappedErrorAndReturnRetries) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    // The refused address becomes the environment, not just a single request, because Retry loads
    // the environment again.
    world->webViewController().setEnvironment(AppEnvironment::custom(*Url::parse(refused)));
    world->webViewController().load();
    ASSERT_TRUE(runUntil([] { return overlayShown(); }));
    EXPECT_EQ(overlayMessage(), "Could not connect to the server. (NSURLErrorDomain -1004)");
    EXPECT_EQ(world->webViewController().errorView()->urlLabel->stringValue(), refused);

    // Return presses "Retry" wherever the focus is: the environment loads again, and fails again.
    world->log->clear();
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event must be given one of
    // its own.
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(world->window().gtkWindow()))));
    key->key.keyval = GDK_KEY_Return;
    key->key.send_event = TRUE;
    // The event is handled before this call returns. The main loop has not run since, so the check
    // below sees the overlay hidden before the second failure can bring it back.
    gtk_widget_event(GTK_WIDGET(world->window().gtkWindow()), key);
    gdk_event_free(key);
    EXPECT_FALSE(overlayShown()) << "Retry hides the overlay while it loads";
    EXPECT_TRUE(runUntil([] { return overlayShown(); }));
}

TEST_F(MainWindowTest, OverlayStackKeepsItsWidthAndMargins) {
    // 400 letters without a space leave no word break, the hardest case for a label that must not
    // widen the stack.
    world->webViewController().showError(std::string(400, 'x'));
    struct Case {
        int windowWidth;
        int expectedStackWidth;
    };
    // The stack is as wide as the window less 24 on each side, up to 520. At 390 that gives 342;
    // at 1120 the margins would allow 1072, so the limit of 520 decides.
    for (const Case& c : {Case{390, 390 - 48}, Case{1120, 520}}) {
        world->window().setContentSize({static_cast<double>(c.windowWidth), 700});
        // The new size takes effect through the main loop, so the overlay's width is waited for
        // before anything is measured.
        ASSERT_TRUE(runUntil([&] {
            return gtk_widget_get_allocated_width(overlayWidget()) == c.windowWidth;
        })) << c.windowWidth;
        GtkTestLoop::settle();
        GtkWidget* stack = gtk_widget_get_parent(gtkWidgetOf(*world->webViewController().errorView()->messageLabel));
        // Overlay children have windows of their own: their place is measured against the overlay.
        GtkAllocation allocation{};
        gtk_widget_get_allocation(stack, &allocation);
        gtk_widget_translate_coordinates(stack, overlayWidget(), 0, 0, &allocation.x, &allocation.y);
        EXPECT_EQ(allocation.width, c.expectedStackWidth) << c.windowWidth;
        // In the window 390 wide, the stack of 342 can only lie from 24 to 366; in the wide one
        // both margins are lower bounds.
        EXPECT_GE(allocation.x, 24) << c.windowWidth;
        EXPECT_LE(allocation.x + allocation.width, c.windowWidth - 24) << c.windowWidth;
        // The long message wraps inside the stack.
        EXPECT_LE(world->webViewController().errorView()->messageLabel->frameSize().width, allocation.width);
    }
    // The overlay was shown by hand in a window the other tests share, so it is taken away by
    // hand.
    world->webViewController().hideError();
}

TEST_F(MainWindowTest, ThemeColourBecomesTheWindowsBackground) {
    ASSERT_TRUE(runUntil([] { return world->window().backgroundColor() != Color::black(); }));
    const Color background = world->window().backgroundColor();
    // The page's colour is #336699, so the channels are 0.2, 0.4 and 0.6. The tolerance of 0.01 is
    // wider than one step of an 8-bit channel, about 0.004.
    EXPECT_NEAR(background.red, 0x33 / 255.0, 0.01);
    EXPECT_NEAR(background.green, 0x66 / 255.0, 0.01);
    EXPECT_NEAR(background.blue, 0x99 / 255.0, 0.01);
}

TEST_F(MainWindowTest, KilledWebProcessReloadsWithHandlersAndScriptsIntact) {
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(world->webView().widget()));
    // Whether the application is active depends on where the test runs, so the expected line is
    // built from its present state.
    const std::string line = std::string("[shell] web content process terminated; active=") +
                             (world->application->isActive() ? "true" : "false");
    ASSERT_TRUE(runUntil([&] { return world->countLines(line) == 1; }));
    // An inactive application gets the activation notice from the test, as nobody will bring it to
    // the front; the reload is then expected in either state.
    if (!world->application->isActive()) {
        world->notificationCenter->post(NotificationNames::applicationDidBecomeActive, nullptr);
    }
    // The log was cleared after SetUp's load, so this line can only come from the reload.
    EXPECT_TRUE(runUntil([] { return world->countLines("[bridge] page ready") == 1; }));
    EXPECT_EQ(world->countLines("[web] \"norvNative=object\""), 1u);
    EXPECT_FALSE(overlayShown());
}

// The frame is the posting frame's own, never the view's: a foreign page in the main frame is
// refused as such. The window never shows one (its navigation goes outside), so this uses a bare
// web view of the same engine with a bridge of its own.
TEST_F(MainWindowTest, ForeignMainFrameIsRefusedWithTheBridgesLine) {
    // The bridge and the bare view are given the same controller; through it the bridge's script
    // and handlers reach this view's pages.
    auto controller = world->engine->makeUserContentController();
    auto bridge = WebBridge::create({world->queue, world->log, world->userDefaults, world->http, world->bundle,
                                     world->haptics, controller, nullptr});
    // The bridge is set up for the own address while the view loads a foreign one, so the page is
    // refused although it is the main frame.
    bridge->installScript(AppEnvironment::custom(*Url::parse(world->own.url("/"))));
    auto view = world->engine->makeWebView({WebsiteDataStore::nonPersistent, AudiovisualMediaTypes::none, controller});
    bridge->webView = view;
    view->load(HttpRequest(*Url::parse(world->foreignUrl("/foreign.html"))));
    EXPECT_TRUE(runUntil([] { return world->countLines("[bridge] dropped 'native' from localhost (main frame: true)") == 1; }));
    EXPECT_EQ(world->countLines("[bridge] page ready"), 0u);
}

}  // namespace
}  // namespace norv
