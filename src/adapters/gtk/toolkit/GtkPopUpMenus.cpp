/*
 * Converts a menu value into a GtkMenu, submenus included, and pops it up at a point of a view.
 * Each action is copied into its item's signal connection and, once chosen, copied again into a
 * main-loop callback, so it can run even after the menu and its items are gone. Closing the menu
 * schedules its destruction through a second callback of lower priority.
 */
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"

#include <gtk/gtk.h>

#include <cmath>
#include <functional>

#include "adapters/gtk/toolkit/GtkWidgetView.h"

namespace norv {
namespace {

using Action = std::function<void()>;

void activated(GtkMenuItem*, Action* action) {
    // After the menu has closed, from the main loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Action*>(data))();
            // Runs once; removing the source also deletes the action's copy.
            return G_SOURCE_REMOVE;
        },
        new Action(*action), [](gpointer data) { delete static_cast<Action*>(data); });
}

GtkWidget* itemFor(const MenuItem& item) {
    if (item.isSeparator) return gtk_separator_menu_item_new();
    // Only a checked item becomes a check item; an unchecked one is a plain item with no box.
    GtkWidget* widget = item.isChecked ? gtk_check_menu_item_new_with_label(item.title.c_str())
                                       : gtk_menu_item_new_with_label(item.title.c_str());
    // Must stay ahead of the signal connection below: changing the check state emits "activate",
    // which would otherwise run the action while the menu is being built.
    if (item.isChecked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    gtk_widget_set_sensitive(widget, item.isEnabled);
    // Recurses through build, so menus may nest to any depth.
    if (item.submenu) gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), GTK_WIDGET(GtkPopUpMenus::build(*item.submenu)));
    if (item.action) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(activated), new Action(item.action),
                              [](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags(0));
    }
    return widget;
}

}  // namespace

GtkMenu* GtkPopUpMenus::build(const Menu& menu) {
    GtkWidget* gtkMenu = gtk_menu_new();
    for (const MenuItem& item : menu.items) {
        GtkWidget* widget = itemFor(item);
        // GTK 3 widgets start hidden, and showing a menu does not show its items.
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), widget);
    }
    return GTK_MENU(gtkMenu);
}

void GtkPopUpMenus::popUp(const Menu& menu, const std::shared_ptr<View>& view, Point location) {
    GtkWidget* anchor = view ? gtkWidgetOf(*view) : nullptr;
    // An unrealized widget has no GdkWindow to place the menu against, so the request is dropped.
    if (!anchor || !gtk_widget_get_realized(anchor)) return;
    GtkMenu* gtkMenu = build(menu);
    // The menu goes when it closes.
    g_signal_connect(gtkMenu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         // Destruction waits for the main loop because GTK deactivates the menu
                         // before it activates the chosen item; destroying it here would take the
                         // item away before its signal.
                         g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(data));
                             return G_SOURCE_REMOVE;
                         }, shell, nullptr);
                     }),
                     nullptr);
    gtk_menu_attach_to_widget(gtkMenu, anchor, nullptr);
    const GdkRectangle point{static_cast<int>(std::lround(location.x)), static_cast<int>(std::lround(location.y)), 1, 1};
    GtkAllocation allocation{};
    gtk_widget_get_allocation(anchor, &allocation);
    // The rectangle is in the coordinates of the anchor's GdkWindow, which a windowless widget
    // shares with its parent.
    GdkRectangle rect = point;
    if (!gtk_widget_get_has_window(anchor)) {
        // A point (12, 8) in a windowless widget allocated at (100, 40) becomes (112, 48) in the
        // shared window.
        rect.x += allocation.x;
        rect.y += allocation.y;
    }
    // With a null event GTK takes the one being handled as the trigger.
    gtk_menu_popup_at_rect(gtkMenu, gtk_widget_get_window(anchor), &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace norv
