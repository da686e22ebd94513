// The tray item as a StatusNotifierItem, against a watcher double on a private session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "TrayWatcherDouble.h"
#include "adapters/gtk/KeepingStatusBar.h"
#include "adapters/gtk/PrivateSessionBus.h"
#include "adapters/gtk/desktop/IndicatorStatusBar.h"
#include "shell/StatusItem.h"
#include "support/TemporaryFolder.h"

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

TEST(IndicatorTray, RegistersWithTheWatcherAndShowsTheStateAsTitleAndIcon) {
    // Declared before the watcher and therefore destroyed after it, so the watcher can still close
    // its connection to a running bus.
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bridge on the test display
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TrayWatcherDouble watcher(bus.address());
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(IndicatorStatusBar::watcherRuns());

    TemporaryFolder folder;
    KeepingStatusBar bar(std::make_shared<IndicatorStatusBar>("norv-tray-test", folder.path()));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(bar.made);
    EXPECT_TRUE(bar.made->usesIndicator());
    // The registration arrives as a method call that the watcher handles in this thread's main
    // context, so the loop must run before an item can appear.
    ASSERT_TRUE(spinUntil([&] { return !watcher.items().empty(); }));

    const auto registered = watcher.items().front();
    SCOPED_TRACE("registered " + registered.service + " from " + registered.sender);
    // The item names its object path; the sender is its bus name.
    const std::string path = registered.service.front() == '/' ? registered.service : "/org/ayatana/NotificationItem/norv_tray_test";
    // Every read is a full round trip over the watcher's connection and runs the main context
    // while it waits.
    auto read = [&](const char* name) { return itemProperty(watcher.connection(), registered.sender, path, name); };
    EXPECT_EQ(read("Id"), "norv-tray-test");
    EXPECT_EQ(read("Category"), "ApplicationStatus");
    EXPECT_EQ(read("Status"), "Active");
    EXPECT_EQ(read("IconThemePath"), folder.path().string());
    // The initial state is not connected, hence the dimmed icon. A host finds the picture by
    // joining theme path, icon name and ".png", which is why both files must exist in the folder.
    EXPECT_EQ(read("IconName"), "norv-tray-test-dimmed");
    EXPECT_EQ(read("Title"), "NORV: Not connected");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "norv-tray-test.png"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "norv-tray-test-dimmed.png"));

    item->show(VPNManager::State::connected);
    // The new title may take a moment to reach the bus, so it is read again until it matches; the
    // icon is compared only after that.
    ASSERT_TRUE(spinUntil([&] { return read("Title") == "NORV: Connected"; }));
    EXPECT_EQ(read("IconName"), "norv-tray-test");
}

}  // namespace
}  // namespace norv
