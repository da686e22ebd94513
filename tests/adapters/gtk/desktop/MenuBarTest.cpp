/*
 * Tests the application's menu bar on real GTK windows: its accelerators, its menu model, its
 * place in the window and the path from a key press to a command. One application and one window
 * factory serve the whole suite, while each test gets a new menu target, main window and text
 * entry. The application must be registered before a menu is set, and the window must be mapped
 * before keys or coordinates are used. Without a display the tests are skipped.
 */
#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "shell/MainMenu.h"
#include "support/RecordingMenuTarget.h"
#include "support/InMemoryUserDefaults.h"

namespace norv {
namespace {

class MenuBar : public ::testing::Test {
protected:
    // One application per process, as in the program.
    static void SetUpTestSuite() {
        // The shared pointers then stay null; SetUp() skips before it would dereference them.
        if (!gtkReady()) return;
        // Held through raw pointers so that TearDownTestSuite() decides when they are released,
        // not static destruction at exit.
        sharedWindows = new std::shared_ptr<GtkWindows>(std::make_shared<GtkWindows>(std::make_shared<InMemoryUserDefaults>()));
        sharedApp = new std::shared_ptr<GtkDesktopApplication>(
            GtkDesktopApplication::create("com.brenhold.norv.menutest", false, *sharedWindows));
        // A failure here is only remembered; the assertion in SetUp() reports it for each test.
        registered = g_application_register(G_APPLICATION((*sharedApp)->gtkApplication()), nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        // With no display these are null, and delete does nothing.
        delete sharedApp;
        delete sharedWindows;
    }
    void SetUp() override {
        if (!gtkReady()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(registered);
        // The application outlives the test, so the menu is set again to send its commands to this
        // test's own target, whose list starts empty.
        app()->setMainMenu(MainMenu::make(target, "NORV"));
        window = windows()->makeWindow(Rect{{0, 0}, {480, 200}}, WindowStyleMask{true, true, true, true},
                                       WindowBacking::buffered, false);
        window->setTitle("NORV");
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), "copied text");
        gtk_container_add(GTK_CONTAINER(gtkWindow()), entry);
        gtk_widget_show(entry);
        window->makeKeyAndOrderFront();
        app()->activate(true);
        // pressKey() needs the window's GdkWindow, and the position checks need a finished layout,
        // which settle() allows for.
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow())); }));
        settle();
    }
    void TearDown() override {
        // Runs after a skipped SetUp() too, when no window was made. Destroying it keeps it out of
        // the next test's window list.
        if (window) gtk_widget_destroy(GTK_WIDGET(gtkWindow()));
        settle();
    }
    GtkWindow* gtkWindow() const { return GtkWindows::gtkWindowOf(*window); }
    static const std::shared_ptr<GtkDesktopApplication>& app() { return *sharedApp; }
    static const std::shared_ptr<GtkWindows>& windows() { return *sharedWindows; }

    static inline std::shared_ptr<GtkWindows>* sharedWindows = nullptr;
    static inline std::shared_ptr<GtkDesktopApplication>* sharedApp = nullptr;
    static inline bool registered = false;
    std::shared_ptr<RecordingMenuTarget> target = std::make_shared<RecordingMenuTarget>();
    std::shared_ptr<Window> window;
    GtkWidget* entry = nullptr;
};

TEST_F(MenuBar, KeyEquivalentsBecomeAcceleratorsWithCtrlForCommand) {
    struct Case {
        std::string action;
        std::vector<std::string> accels;
    };
    // Command becomes <Primary>, which GTK reads as Ctrl here, and Option becomes <Alt>. An empty
    // list means that the item has no shortcut.
    const Case cases[] = {
        {"app.quitFully", {"<Primary>q"}},          {"app.hide", {"<Primary>h"}},
        {"app.hideOtherApplications", {"<Primary><Alt>h"}}, {"app.redo", {"<Primary><Shift>z"}},
        {"app.performClose", {"<Primary>w"}},       {"app.reloadPage", {"<Primary>r"}},
        {"app.copy", {"<Primary>c"}},               {"app.performMiniaturize", {"<Primary>m"}},
        {"app.checkForUpdates", {}},                {"app.showAbout", {}},
        {"app.performZoom", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(app()->accelerators(c.action), c.accels) << c.action;
}

TEST_F(MenuBar, TheWindowShowsTheFiveMenusAndListsItselfInTheWindowMenu) {
    GtkWidget* bar = GtkDesktopApplication::menuBarOf(gtkWindow());
    ASSERT_TRUE(bar);
    EXPECT_TRUE(gtk_widget_get_mapped(bar));
    GMenuModel* model = app()->menubar();
    // Stops the test on another count, because the loop and the index 4 below rely on five items.
    ASSERT_EQ(g_menu_model_get_n_items(model), 5);
    std::vector<std::string> titles;
    for (int i = 0; i < 5; ++i) {
        gchar* label = nullptr;
        // The "s" format hands over a copy to be freed. If the label is missing the pointer stays
        // null and an empty title is recorded, so the comparison fails without a crash.
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        titles.emplace_back(label ? label : "");
        g_free(label);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"NORV", "File", "Edit", "View", "Window"}));

    GMenuModel* windowMenu = g_menu_model_get_item_link(model, 4, G_MENU_LINK_SUBMENU);
    const int sections = g_menu_model_get_n_items(windowMenu);
    // The open windows are the last section: with three sections, index 2. Both links are new
    // references, released below.
    GMenuModel* list = g_menu_model_get_item_link(windowMenu, sections - 1, G_MENU_LINK_SECTION);
    ASSERT_EQ(g_menu_model_get_n_items(list), 1);
    gchar* label = nullptr;
    g_menu_model_get_item_attribute(list, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    // This is the title that SetUp() gave the window, not the name of the application menu.
    EXPECT_STREQ(label, "NORV");
    g_free(label);
    g_object_unref(list);
    g_object_unref(windowMenu);
    screenshot(GTK_WIDGET(gtkWindow()), "main-window-menu-bar");

    // The application menu open, as the user sees it: the screen around the window.
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    // Selecting the bar's first child opens its menu, which is a window of its own and so is
    // missing from a capture of the main window alone.
    gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(tops->data));
    g_list_free(tops);
    settle();
    int x = 0, y = 0;
    // screenshotScreen() counts from the root window, so the window's origin on the screen is
    // needed. The 300 pixels of height leave room for the menu below the 200 asked for the window.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtkWindow())), &x, &y);
    screenshotScreen(x, y, 480, 300, "main-window-application-menu");
    // Closes the menu before TearDown() destroys the window under it.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
}

TEST_F(MenuBar, TheMenusSitInTheHeaderBarOrAtTheTopButNeverUnderAnEmptyStrip) {
    // Without a header bar (the desktop draws the title bar): the menus are the window's top edge.
    ASSERT_EQ(gtk_window_get_titlebar(gtkWindow()), nullptr);
    // Starting at -1 keeps an unwritten result from passing as 0.
    int x = -1, y = -1;
    // Maps the bar's top left corner into the window's coordinates; y = 0 means that nothing lies
    // above it.
    ASSERT_TRUE(gtk_widget_translate_coordinates(GtkDesktopApplication::menuBarOf(gtkWindow()), GTK_WIDGET(gtkWindow()),
                                                 0, 0, &x, &y));
    EXPECT_EQ(y, 0);

    // A window that draws its own title bar holds the menus in it, beside its buttons.
    auto drawn = windows()->makeWindow(Rect{{0, 0}, {480, 200}}, WindowStyleMask{true, true, true, true},
                                       WindowBacking::buffered, false);
    drawn->setTitle("Drawn");
    GtkWindow* own = GtkWindows::gtkWindowOf(*drawn);
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_widget_show(header);
    // GTK wants a title bar set before the window is shown, so this comes before
    // makeKeyAndOrderFront().
    gtk_window_set_titlebar(own, header);
    drawn->makeKeyAndOrderFront();
    app()->activate(true);
    GtkWidget* bar = GtkDesktopApplication::menuBarOf(own);
    ASSERT_TRUE(bar);
    EXPECT_EQ(gtk_widget_get_parent(bar), header);
    EXPECT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(bar); }));
    // TearDown() knows only the fixture's window, so this one has to be destroyed here.
    gtk_widget_destroy(GTK_WIDGET(own));
}

TEST_F(MenuBar, CtrlQRunsTheDelegatesQuitAndStandardCommandsReachTheFocusedField) {
    EXPECT_TRUE(pressKey(GTK_WIDGET(gtkWindow()), GDK_KEY_q, GDK_CONTROL_MASK));
    settle();
    EXPECT_EQ(target->performed, std::vector<std::string>{"quitFully:"});

    gtk_widget_grab_focus(entry);
    // Taking the focus can select an entry's whole text. Clearing the selection makes sure that
    // Ctrl+A is what selects it.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, 0);
    EXPECT_TRUE(pressKey(GTK_WIDGET(gtkWindow()), GDK_KEY_a, GDK_CONTROL_MASK));
    int start = 0, end = 0;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
    // "copied text" has 11 characters, so the selection covers all of it.
    EXPECT_EQ(end - start, 11);
    // Cutting empties the entry and fills the clipboard, which the paste below reads.
    EXPECT_TRUE(pressKey(GTK_WIDGET(gtkWindow()), GDK_KEY_x, GDK_CONTROL_MASK));
    settle();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
    EXPECT_TRUE(pressKey(GTK_WIDGET(gtkWindow()), GDK_KEY_v, GDK_CONTROL_MASK));
    // The clipboard answers a paste through the main loop, so the text may arrive after the key
    // press returns.
    EXPECT_TRUE(spinUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "copied text"; }));
    // Still just the quit from above: select all, cut and paste went to the entry and not to the
    // menu target.
    EXPECT_EQ(target->performed.size(), 1u);

    // Ctrl+W closes the active window (the application lives on).
    EXPECT_TRUE(pressKey(GTK_WIDGET(gtkWindow()), GDK_KEY_w, GDK_CONTROL_MASK));
    settle();
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace norv
