// The notice that NORV keeps running unseen: posted when the application's last window closes
// with the tunnel up and no tray showing the application, and only then.
#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/UnseenRunNotice.h"
#include "support/FakeUserNotifications.h"

namespace norv {
namespace {

// The first three flags reach the notice through callbacks; otherWindowShown is acted out with a
// real second window.
struct Case {
    const char* name;
    bool tunnelUp;
    bool trayShown;
    bool quitting;
    bool otherWindowShown;
    bool told;
};

TEST(UnseenRunNotice, TellsOnlyWhenTheLastWindowClosesWithTheTunnelUpAndNoTray) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    // The first row is the one that tells; each later row changes a single condition of it, so a
    // failure points at that condition.
    const Case cases[] = {
        {"tunnel up, no tray", true, false, false, false, true},
        {"tunnel down", false, false, false, false, false},
        {"a tray shows the item", true, true, false, false, false},
        {"closed to quit", true, false, true, false, false},
        {"another window still open", true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-unique, so that registering never hands over to another process that holds the same
        // identifier.
        GtkApplication* application = gtk_application_new("com.brenhold.norv.noticetest", G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
        auto notifications = std::make_shared<FakeUserNotifications>();
        // The callbacks refer to c, which outlives the notice because the notice is reset before
        // the row ends.
        auto notice = UnseenRunNotice::create(
            application, {[&] { return c.tunnelUp; }, [&] { return c.trayShown; }, [&] { return c.quitting; }},
            notifications);
        GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Belongs to the application in every row but is shown in one only; in the first row it
        // stays hidden and must not count as open.
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_application(GTK_WINDOW(main), application);
        gtk_window_set_application(GTK_WINDOW(other), application);
        gtk_widget_show(main);
        if (c.otherWindowShown) gtk_widget_show(other);

        gtk_widget_hide(main);
        // Taken directly after hiding, before the loop turns again, so the notice must be posted
        // while the window is being hidden.
        const std::vector<UserNotificationRequest> added = notifications->added();
        if (c.told) {
            // Stops the test here when nothing was posted, since front() of an empty vector is
            // undefined.
            ASSERT_EQ(added.size(), 1u);
            const UserNotificationRequest& told = added.front();
            EXPECT_EQ(told.identifier, UnseenRunNotice::identifier);
            EXPECT_EQ(told.title, "NORV is still running");
            EXPECT_EQ(told.body,
                      "The VPN stays connected. Start NORV again to bring its window back; quit it there to disconnect.");
        } else {
            EXPECT_TRUE(added.empty());
        }
        gtk_widget_destroy(main);
        gtk_widget_destroy(other);
        // The notice goes before the reference to the application it was created with is released.
        notice.reset();
        g_object_unref(application);
        settle();
    }
}

}  // namespace
}  // namespace norv
