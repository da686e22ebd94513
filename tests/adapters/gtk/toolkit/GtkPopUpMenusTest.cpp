/*
 * Builds a GTK menu from a menu description and checks titles, order and the check mark on the
 * widgets themselves. It then activates an item and checks that the action has not run until the
 * main context is iterated.
 */
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace norv {
namespace {

TEST(GtkPopUpMenus, ItemsKeepTheirOrderAndCheckMarksAndAnActionRunsAfterTheMenuClosed) {
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    std::vector<std::string> chosen;
    Menu menu{"", {}};
    for (const char* title : {"Production", "Sandbox", "Custom URL…"}) {
        MenuItem item;
        item.title = title;
        // Captures the pointer by value; it points to a string literal, so it stays valid after
        // the loop.
        item.action = [&chosen, title] { chosen.emplace_back(title); };
        item.isChecked = std::string(title) == "Sandbox";
        menu.items.push_back(item);
    }
    GtkMenu* gtkMenu = GtkPopUpMenus::build(menu);
    // A new widget has a floating reference. Sinking it makes the test an owner, so the menu
    // remains valid until the unref at the end.
    g_object_ref_sink(gtkMenu);
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
    ASSERT_EQ(g_list_length(children), 3u);
    std::vector<std::string> titles;
    for (GList* child = children; child; child = child->next) {
        titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Production", "Sandbox", "Custom URL…"}));
    auto* sandbox = GTK_WIDGET(g_list_nth_data(children, 1));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(sandbox));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(sandbox)));

    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 2)));
    EXPECT_TRUE(chosen.empty()) << "the action ran inside the menu's own handling";
    // Iterates without blocking until nothing is pending, which gives the queued action its turn.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"Custom URL…"}));
    // Frees the list cells only; the items belong to the menu.
    g_list_free(children);
    gtk_widget_destroy(GTK_WIDGET(gtkMenu));
    g_object_unref(gtkMenu);
}

}  // namespace
}  // namespace norv
