// The tray item as a StatusNotifierItem, against a watcher double on a private session bus: it
// registers with a watcher that runs, and with one that starts after it; without any tray it
// logs so once; and a panel that draws it as a host does shows the mark in its own colour.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "TrayWatcherDouble.h"
#include "adapters/gtk/KeepingStatusBar.h"
#include "adapters/gtk/PrivateSessionBus.h"
#include "adapters/gtk/desktop/IndicatorStatusBar.h"
#include "shell/StatusItem.h"
#include "support/CapturingLog.h"
#include "support/TemporaryFolder.h"

// The legacy tray icon is deprecated in GTK 3; the item falls back to it without a watcher.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace norv {
namespace {

// Polls without blocking, so it needs no timer to reach its deadline. The condition is tested
// before the time, so one that already holds succeeds at once.
bool spinUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// One bus for the test program (GIO keeps its session connection for the process), which
// outlives the program's connection to it.
const PrivateSessionBus& sessionBus() {
    static const PrivateSessionBus bus;
    static const bool quiet = [] {
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            g_object_unref(connection);
        }
        return true;
    }();
    (void)quiet;
    return bus;
}

bool displayReady() {
    sessionBus();
    g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bridge on the test display
    return gtk_init_check(nullptr, nullptr);
}

// A property of the registered item, read over the bus as a host would; the item answers from
// this thread's main context, so the call waits by running it.
std::string itemProperty(GDBusConnection* bus, const std::string& sender, const std::string& path, const char* name) {
    // Lives in this stack frame while the callback writes to it. The call's 5000 ms timeout is
    // therefore shorter than the 10 seconds of spinUntil: the call has to finish, by reply or by
    // timeout, before the function returns.
    struct Pending {
        GVariant* reply = nullptr;
        bool done = false;
    } pending;
    // Has to be asynchronous: a synchronous call would block the very thread whose main context
    // must produce the answer.
    g_dbus_connection_call(bus, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer data) {
                               auto* p = static_cast<Pending*>(data);
                               p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                               p->done = true;
                           },
                           &pending);
    spinUntil([&] { return pending.done; });
    GVariant* reply = pending.reply;
    if (!reply) return "<none>";
    GVariant* value = nullptr;
    // Unpacking "v" hands out a new reference to the inner value, so both it and the reply are
    // released.
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "<other>";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

// The registered item as a host reads it.
struct HostView {
    TrayWatcherDouble& watcher;
    std::string path;
    std::string operator()(const char* name) const {
        const auto& registered = watcher.items().front();
        return itemProperty(watcher.connection(), registered.sender, path, name);
    }
};

HostView hostView(TrayWatcherDouble& watcher, const std::string& identifier) {
    const auto& registered = watcher.items().front();
    std::string objectName = identifier;
    for (char& c : objectName) c = c == '-' ? '_' : c;
    // The item names its object path, or its bus name with the indicator's usual path.
    return {watcher, registered.service.front() == '/' ? registered.service : "/org/ayatana/NotificationItem/" + objectName};
}

TEST(IndicatorTray, RegistersWithTheWatcherAndShowsTheStateAsTitleAndSymbolicIcon) {
    if (!displayReady()) GTEST_SKIP() << "no display";
    TrayWatcherDouble watcher(sessionBus().address());
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(IndicatorStatusBar::watcherRuns());

    TemporaryFolder folder;
    KeepingStatusBar bar(std::make_shared<IndicatorStatusBar>("norv-tray-test", folder.path()));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(bar.made);
    ASSERT_TRUE(spinUntil([&] { return !watcher.items().empty(); }));
    EXPECT_TRUE(spinUntil([&] { return bar.made->usesIndicator(); }));
    EXPECT_FALSE(bar.made->usesLegacyIcon());
    EXPECT_TRUE(bar.made->isShown());

    const HostView read = hostView(watcher, "norv-tray-test");
    EXPECT_EQ(read("Id"), "norv-tray-test");
    EXPECT_EQ(read("Category"), "ApplicationStatus");
    EXPECT_EQ(read("Status"), "Active");
    EXPECT_EQ(read("IconThemePath"), folder.path().string());
    EXPECT_EQ(read("IconName"), "norv-tray-test-dimmed-symbolic");
    EXPECT_EQ(read("Title"), "NORV: Not connected");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "norv-tray-test-symbolic.svg"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "norv-tray-test-dimmed-symbolic.svg"));

    item->show(VPNManager::State::connected);
    ASSERT_TRUE(spinUntil([&] { return read("Title") == "NORV: Connected"; }));
    EXPECT_EQ(read("IconName"), "norv-tray-test-symbolic");
}

TEST(IndicatorTray, WithoutAnyTrayLogsOnceThenRegistersWithAWatcherThatStartsLater) {
    if (!displayReady()) GTEST_SKIP() << "no display";
    ASSERT_FALSE(IndicatorStatusBar::watcherRuns());
    ASSERT_FALSE(IndicatorStatusBar::legacyTrayRuns());  // the test display has no system tray

    TemporaryFolder folder;
    auto log = std::make_shared<CapturingLog>();
    KeepingStatusBar bar(std::make_shared<IndicatorStatusBar>("norv-late-tray", folder.path(), true, log));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(bar.made);
    ASSERT_TRUE(spinUntil([&] { return bar.made->usesLegacyIcon(); }));
    EXPECT_FALSE(bar.made->isShown());
    EXPECT_EQ(log->lines(), std::vector<std::string>{std::string(IndicatorStatusBar::noTrayLine)});
    EXPECT_EQ(bar.made->title(), "NORV: Not connected");

    TrayWatcherDouble watcher(sessionBus().address());
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(spinUntil([&] { return !watcher.items().empty(); }));
    ASSERT_TRUE(spinUntil([&] { return bar.made->usesIndicator() && !bar.made->usesLegacyIcon(); }));
    EXPECT_TRUE(bar.made->isShown());
    const HostView read = hostView(watcher, "norv-late-tray");
    EXPECT_EQ(read("IconName"), "norv-late-tray-dimmed-symbolic");
    EXPECT_EQ(read("Title"), "NORV: Not connected");
    EXPECT_EQ(log->lines().size(), 1u);
}

// Without a watcher the indicator falls back to a tray icon a moment after it starts, which is
// about when the main window's first page is loading: the icon theme that icon needs is made
// ready as the item draws its image, so the fall-back neither changes nor reloads it.
TEST(IndicatorTray, WithoutAWatcherTheFallBackFindsTheIconThemeReady) {
    if (!displayReady()) GTEST_SKIP() << "no display";
    ASSERT_FALSE(IndicatorStatusBar::watcherRuns());
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gtk_icon_theme_has_icon(theme, "image-missing");  // loaded, as other windows may have it

    TemporaryFolder folder;
    KeepingStatusBar bar(
        std::make_shared<IndicatorStatusBar>("norv-ready-theme", folder.path(), true, std::make_shared<CapturingLog>()));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(bar.made);
    ASSERT_FALSE(bar.made->usesLegacyIcon());
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    int changes = 0;
    const gulong handler =
        g_signal_connect(theme, "changed", G_CALLBACK(+[](GtkIconTheme*, int* count) { ++*count; }), &changes);
    ASSERT_TRUE(spinUntil([&] { return bar.made->usesLegacyIcon(); }));
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_EQ(changes, 0);
    EXPECT_STREQ(gtk_status_icon_get_icon_name(bar.made->legacyIcon()), "norv-ready-theme-tray-dimmed-symbolic");
    g_signal_handler_disconnect(theme, handler);
}

// The icon a host finds under the item's IconName in its IconThemePath, drawn as a symbolic icon
// in the panel's foreground colour, `size` pixels square.
GdkPixbuf* drawAsHost(const std::string& themePath, const std::string& name, const GdkRGBA& foreground, int size) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    const gchar* paths[] = {themePath.c_str()};
    gtk_icon_theme_set_search_path(theme, paths, 1);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
    GdkPixbuf* pixbuf = nullptr;
    if (info) {
        gboolean symbolic = FALSE;
        pixbuf = gtk_icon_info_load_symbolic(info, &foreground, nullptr, nullptr, nullptr, &symbolic, nullptr);
        if (!symbolic && pixbuf) g_clear_object(&pixbuf);
        g_object_unref(info);
    }
    g_object_unref(theme);
    return pixbuf;
}

struct Coverage {
    double share = 0;         // of the pixels that are mostly opaque
    double furthest = 1;      // largest distance of their colour from the foreground, 0..1
    int alphaAt(int x, int y) const { return alpha[y * width + x]; }
    int width = 0;
    std::vector<int> alpha;
};

Coverage coverage(GdkPixbuf* pixbuf, const GdkRGBA& foreground) {
    Coverage result;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    result.width = width;
    int covered = 0;
    double furthest = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * 4;
            result.alpha.push_back(p[3]);
            if (p[3] < 160) continue;
            ++covered;
            for (int c = 0; c < 3; ++c) {
                const double want = (c == 0 ? foreground.red : c == 1 ? foreground.green : foreground.blue);
                furthest = std::max(furthest, std::abs(p[c] / 255.0 - want));
            }
        }
    }
    result.share = static_cast<double>(covered) / (width * height);
    result.furthest = furthest;
    return result;
}

// A strip of panel in `background` holding the two icons side by side, saved as a screenshot.
void screenshotPanel(const std::string& name, const std::string& background, GdkPixbuf* normal, GdkPixbuf* dimmed) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "* { background-color: " + background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(normal), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(dimmed), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_widget_show_all(window);
    spinUntil([&] { return gtk_widget_get_mapped(window); });
    for (int round = 0; round < 20; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    const std::filesystem::path folder = std::filesystem::path(NORV_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                     gdk_window_get_height(gdkWindow))) {
        gdk_pixbuf_save(shot, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    gtk_widget_destroy(window);
}

// Whether the SVG image loader is mapped into this process.
bool svgLoaderLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libpixbufloader-svg") != std::string::npos || line.find("librsvg") != std::string::npos) return true;
    }
    return false;
}

// The legacy icon is drawn in this process, by the tray's colours: its files draw without the
// SVG loader (which alone would add some 6 MiB to the program), filled and hollow as a panel's.
TEST(IndicatorTray, TheLegacyIconDrawsInTheTraysColourWithoutTheSvgLoader) {
    if (!displayReady()) GTEST_SKIP() << "no display";
    ASSERT_FALSE(IndicatorStatusBar::watcherRuns());
    const bool loadedBefore = svgLoaderLoaded();
    TemporaryFolder folder;
    KeepingStatusBar bar(
        std::make_shared<IndicatorStatusBar>("norv-legacy-mark", folder.path(), true, std::make_shared<CapturingLog>()));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(spinUntil([&] { return bar.made->usesLegacyIcon(); }));
    const std::string dimmedName = gtk_status_icon_get_icon_name(bar.made->legacyIcon());
    item->show(VPNManager::State::connected);
    const std::string normalName = gtk_status_icon_get_icon_name(bar.made->legacyIcon());
    ASSERT_NE(normalName, dimmedName);

    const GdkRGBA trayForeground{0.96, 0.96, 0.96, 1};
    for (const int size : {22, 44}) {
        SCOPED_TRACE(size);
        GdkPixbuf* normal = drawAsHost(folder.path(), normalName, trayForeground, size);
        GdkPixbuf* dimmed = drawAsHost(folder.path(), dimmedName, trayForeground, size);
        ASSERT_TRUE(normal && dimmed) << "the legacy icon's name finds no symbolic icon";
        EXPECT_EQ(gdk_pixbuf_get_width(normal), size);
        const Coverage filled = coverage(normal, trayForeground);
        const Coverage hollow = coverage(dimmed, trayForeground);
        EXPECT_GT(filled.share, 0.2);
        EXPECT_LT(filled.furthest, 0.05);
        EXPECT_LT(hollow.share, filled.share * 0.7);
        const int x = static_cast<int>(3.8 * size / 18.0);
        EXPECT_EQ(filled.alphaAt(x, size / 2), 255);
        EXPECT_EQ(hollow.alphaAt(x, size / 2), 0);
        g_object_unref(normal);
        g_object_unref(dimmed);
    }
    if (!loadedBefore) {
        EXPECT_FALSE(svgLoaderLoaded());
    }
}

TEST(IndicatorTray, APanelDrawsTheMarkInItsOwnColourAndTheDimmedMarkHollow) {
    if (!displayReady()) GTEST_SKIP() << "no display";
    TrayWatcherDouble watcher(sessionBus().address());
    ASSERT_TRUE(watcher.ready());
    TemporaryFolder folder;
    KeepingStatusBar bar(std::make_shared<IndicatorStatusBar>("norv-panel", folder.path()));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(spinUntil([&] { return !watcher.items().empty(); }));
    const HostView read = hostView(watcher, "norv-panel");
    const std::string themePath = read("IconThemePath");
    const std::string dimmedName = read("IconName");
    item->show(VPNManager::State::connected);
    ASSERT_TRUE(spinUntil([&] { return read("IconName") != dimmedName; }));
    const std::string normalName = read("IconName");

    // A 44-pixel icon: the 18-point mark on a panel of twice the scale.
    constexpr int size = 44;
    const struct {
        const char* name;
        const char* background;
        GdkRGBA foreground;
    } panels[] = {
        {"tray-dark-panel", "#1f1f1f", {0.96, 0.96, 0.96, 1}},
        {"tray-light-panel", "#f2f2f2", {0.12, 0.12, 0.12, 1}},
    };
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        GdkPixbuf* normal = drawAsHost(themePath, normalName, panel.foreground, size);
        GdkPixbuf* dimmed = drawAsHost(themePath, dimmedName, panel.foreground, size);
        ASSERT_TRUE(normal && dimmed) << "the host found no symbolic icon";
        const Coverage filled = coverage(normal, panel.foreground);
        const Coverage hollow = coverage(dimmed, panel.foreground);
        EXPECT_GT(filled.share, 0.2);
        EXPECT_LT(filled.furthest, 0.05);  // in the panel's colour, whatever the file holds
        EXPECT_LT(hollow.furthest, 0.25);
        EXPECT_LT(hollow.share, filled.share * 0.7);
        // The middle of the mark's left stroke: filled in the one, empty in the other.
        const int x = static_cast<int>(3.8 * size / 18.0);
        const int y = size / 2;
        EXPECT_EQ(filled.alphaAt(x, y), 255);
        EXPECT_EQ(hollow.alphaAt(x, y), 0);
        screenshotPanel(panel.name, panel.background, normal, dimmed);
        g_object_unref(normal);
        g_object_unref(dimmed);
    }
}

}  // namespace
}  // namespace norv
