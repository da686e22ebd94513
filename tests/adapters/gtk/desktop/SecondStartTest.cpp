// One instance per desktop session, with two real processes: this test program is the running
// instance, on a private session bus, and a second start of a program on the same application
// object hands over to it and ends at once with status 0, bringing the window back whether it
// was closed or minimised.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DesktopTestSupport.h"
#include "adapters/gtk/PrivateSessionBus.h"
#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/toolkit/GtkWindows.h"

namespace norv {
namespace {

// Launching shows one window that outlives its closing; a reopen without a window on screen
// shows it again, as the application delegate does.
class ReopeningDelegate final : public ApplicationDelegate {
public:
    explicit ReopeningDelegate(std::shared_ptr<GtkWindows> windows) : windows_(std::move(windows)) {}
    void applicationDidFinishLaunching() override {
        window = windows_->makeWindow({{0, 0}, {320, 200}}, {true, true, true, true}, WindowBacking::buffered, false);
        window->setTitle("Second start");
        window->setReleasedWhenClosed(false);
        window->makeKeyAndOrderFront();
    }
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        reopens.push_back(hasVisibleWindows);
        if (!hasVisibleWindows) window->makeKeyAndOrderFront();
        return true;
    }
    bool applicationSupportsSecureRestorableState() override { return true; }

    std::shared_ptr<Window> window;
    std::vector<bool> reopens;

private:
    std::shared_ptr<GtkWindows> windows_;
};

// The exit status of a second start, once it has ended; none when it has not within the wait.
std::optional<int> startAgain(const std::string& applicationId) {
    gchar* argv[] = {const_cast<gchar*>(NORV_SECOND_START), const_cast<gchar*>(applicationId.c_str()), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    std::optional<int> status;
    g_child_watch_add(pid, [](GPid child, gint wait, gpointer data) {
        GError* failed = nullptr;
        *static_cast<std::optional<int>*>(data) = g_spawn_check_wait_status(wait, &failed) ? 0 : (failed ? failed->code : -1);
        if (failed) g_error_free(failed);
        g_spawn_close_pid(child);
    }, &status);
    if (!spinUntil([&] { return status.has_value(); })) {
        kill(pid, SIGKILL);
        spinUntil([&] { return status.has_value(); });
        return std::nullopt;
    }
    return status;
}

// Minimised as a window manager minimises: the window is unmapped behind the toolkit's back.
void minimise(GtkWindow* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    XUnmapWindow(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow));
}

// One instance of the application per test program, as GIO keeps its session-bus connection.
TEST(SecondStart, HandsOverExitsAtOnceAndBringsTheWindowBackFromClosedOrMinimised) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not an X display";
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    const std::string id = "com.brenhold.norv.secondstart" + std::to_string(getpid());

    auto windows = std::make_shared<GtkWindows>(nullptr);
    auto desktop = GtkDesktopApplication::create(id, true, windows);
    auto delegate = std::make_shared<ReopeningDelegate>(windows);
    desktop->setDelegate(delegate);
    char* argv[] = {const_cast<char*>("first"), nullptr};
    ASSERT_FALSE(desktop->handOverToRunningInstance(1, argv));  // the first instance runs on
    g_application_activate(G_APPLICATION(desktop->gtkApplication()));
    ASSERT_TRUE(delegate->window);
    GtkWindow* window = GtkWindows::gtkWindowOf(*delegate->window);
    ASSERT_TRUE(spinUntil([&] { return GtkDesktopApplication::isOnScreen(window); }));

    const std::vector<std::pair<const char*, std::function<void()>>> aways{
        {"closed", [&] { delegate->window->close(); }},
        {"minimised", [&] { minimise(window); }},
    };
    for (const auto& [away, sendAway] : aways) {
        SCOPED_TRACE(away);
        const size_t before = delegate->reopens.size();
        sendAway();
        ASSERT_TRUE(spinUntil([&] { return !GtkDesktopApplication::isOnScreen(window); }));
        EXPECT_EQ(startAgain(id), 0);
        EXPECT_TRUE(spinUntil([&] { return delegate->reopens.size() == before + 1; }));
        EXPECT_EQ(delegate->reopens.back(), false);
        EXPECT_TRUE(spinUntil([&] { return GtkDesktopApplication::isOnScreen(window); }));
    }

    // With the window on screen, a start again changes nothing but still ends at once.
    EXPECT_EQ(startAgain(id), 0);
    EXPECT_TRUE(spinUntil([&] { return delegate->reopens.size() == 3; }));
    EXPECT_EQ(delegate->reopens.back(), true);

    desktop.reset();
    delegate.reset();
    settle();
    // The bus ends with the test; the rest of the program runs without one, as it began.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

}  // namespace
}  // namespace norv
