// The About panel and the dialogs are windows of the application: the application's
// accelerators work while they have the focus, and moving the focus between them and the main
// window is no change of the application's activity (no second "became active").
#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "PrivateDisplay.h"
#include "adapters/gtk/desktop/GtkAboutWindows.h"
#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/desktop/GtkSupportDialogs.h"
#include "adapters/gtk/toolkit/GtkAlert.h"
#include "adapters/gtk/toolkit/GtkApplicationActivity.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/MainMenu.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualQueue.h"
#include "support/RecordingMenuTarget.h"

namespace norv {
namespace {

TEST(ApplicationWindows, ThePanelAndDialogsTakeTheAcceleratorsAndKeepTheApplicationActive) {
    // Which window has the focus is the point here; no other test may take it.
    if (getenv("DISPLAY")) usePrivateDisplay();
    if (!gtkReady()) GTEST_SKIP() << "no display";
    auto windows = std::make_shared<GtkWindows>(std::make_shared<InMemoryUserDefaults>());
    auto desktop = GtkDesktopApplication::create("com.brenhold.norv.windowstest", false, windows);
    ASSERT_TRUE(g_application_register(G_APPLICATION(desktop->gtkApplication()), nullptr, nullptr));
    // The program has one application, which is the process's default; so is this one here.
    g_application_set_default(G_APPLICATION(desktop->gtkApplication()));
    auto target = std::make_shared<RecordingMenuTarget>();
    desktop->setMainMenu(MainMenu::make(target, "NORV"));

    ManualQueue queue;
    auto center = std::make_shared<LocalNotificationCenter>(queue);
    int becameActive = 0;
    auto observation = center->addObserver(NotificationNames::applicationDidBecomeActive, nullptr,
                                           [&](const void*) { ++becameActive; });
    auto activity = std::make_shared<GtkApplicationActivity>(center, nullptr);
    activity->followWindowsOf(desktop->gtkApplication());

    auto main = windows->makeWindow({{0, 0}, {480, 300}}, {true, true, true, true}, WindowBacking::buffered, false);
    main->setTitle("NORV");
    main->setReleasedWhenClosed(false);
    main->makeKeyAndOrderFront();
    desktop->activate(true);
    GtkWindow* mainWindow = GtkWindows::gtkWindowOf(*main);
    ASSERT_TRUE(spinUntil([&] { return gtk_window_is_active(mainWindow); }));
    queue.runUntilIdle();
    EXPECT_EQ(becameActive, 1);

    GtkAboutWindows factory(testDesktopHome());
    AboutWindowContent content;
    content.windowTitle = "About NORV";
    content.titleHidden = true;
    content.stackWidth = 280;
    auto panel = std::dynamic_pointer_cast<GtkAboutWindow>(factory.make(content, [](std::string_view) {}));
    ASSERT_TRUE(panel);
    EXPECT_EQ(gtk_window_get_application(panel->gtkWindow()), desktop->gtkApplication());
    panel->makeKeyAndOrderFront();
    ASSERT_TRUE(spinUntil([&] { return gtk_window_is_active(panel->gtkWindow()); }));

    // Ctrl+Q reaches the delegate's quit; Ctrl+W closes the panel, the window in front.
    EXPECT_TRUE(pressKey(GTK_WIDGET(panel->gtkWindow()), GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_EQ(target->performed, std::vector<std::string>{"quitFully:"});
    EXPECT_TRUE(pressKey(GTK_WIDGET(panel->gtkWindow()), GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_TRUE(spinUntil([&] { return !panel->isVisible(); }));
    EXPECT_TRUE(main->isVisible());

    // The support form too: Ctrl+W closes it as "Cancel" does.
    GtkSupportDialogs dialogs;
    bool joined = false;
    dialogs.onShown = [&](GtkDialog* dialog) {
        joined = gtk_window_get_application(GTK_WINDOW(dialog)) == desktop->gtkApplication();
        gtk_window_present(GTK_WINDOW(dialog));
        spinUntil([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); });
        pressKey(GTK_WIDGET(dialog), GDK_KEY_w, GDK_CONTROL_MASK);
    };
    SupportFormContent form;
    form.messageText = "Help";
    form.buttons = {"Send", "Cancel"};
    form.containerWidth = 320;
    const SupportFormOutcome outcome = dialogs.runForm(form, [](const std::string&, const std::string&) { return true; });
    EXPECT_TRUE(joined);
    EXPECT_EQ(outcome.response, ModalResponses::secondButton);

    // An alert on the main window is one of the application's windows too.
    auto alert = GtkAlert::create();
    alert->setMessageText("Custom URL");
    alert->addButton("Load");
    alert->addButton("Cancel");
    main->makeKeyAndOrderFront();
    alert->beginSheet(main, [](ModalResponse) {});
    ASSERT_TRUE(alert->dialog());
    EXPECT_EQ(gtk_window_get_application(GTK_WINDOW(alert->dialog())), desktop->gtkApplication());
    // The desktop's window manager gives a new dialog the focus; the test display has none.
    gtk_window_present(GTK_WINDOW(alert->dialog()));
    ASSERT_TRUE(spinUntil([&] { return gtk_window_is_active(GTK_WINDOW(alert->dialog())); }));
    alert->endSheet(main, ModalResponses::secondButton);

    main->makeKeyAndOrderFront();
    ASSERT_TRUE(spinUntil([&] { return gtk_window_is_active(mainWindow); }));
    settle();
    queue.runUntilIdle();
    EXPECT_EQ(becameActive, 1) << "moving between the application's own windows";
    EXPECT_TRUE(activity->isActive());

    alert.reset();
    panel.reset();
    main.reset();
    settle();
    g_application_set_default(nullptr);
}

}  // namespace
}  // namespace norv
