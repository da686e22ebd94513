#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DesktopTestSupport.h"
#include "adapters/gtk/KeepingStatusBar.h"
#include "adapters/gtk/desktop/IndicatorStatusBar.h"
#include "shell/StatusItem.h"
#include "support/TemporaryFolder.h"

// The legacy tray icon is deprecated in GTK 3; the item falls back to it without a watcher.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace norv {
namespace {

std::vector<std::string> menuTitles(GtkMenu* menu) {
    std::vector<std::string> titles;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* node = children; node; node = node->next) {
        GtkWidget* item = GTK_WIDGET(node->data);
        // A separator is a menu item as well, so it is tested for first, and "-" keeps its place
        // in the compared list.
        titles.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    }
    g_list_free(children);
    return titles;
}

// The text of a file.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StatusTray, WithoutAWatcherTheLegacyIconCarriesTheMarkStateAndMenu) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
    TemporaryFolder folder;
    KeepingStatusBar bar(std::make_shared<IndicatorStatusBar>("norv-status-test", folder.path(), true));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(bar.made);
    auto& tray = *bar.made;
    // No watcher on the test's display: the legacy icon stands in, by its symbolic icon's name.
    ASSERT_TRUE(spinUntil([&] { return tray.usesLegacyIcon(); }));
    EXPECT_FALSE(tray.usesIndicator());
    EXPECT_STREQ(gtk_status_icon_get_icon_name(tray.legacyIcon()), "norv-status-test-tray-dimmed-symbolic");

    // A template mark is coloured by the panel; its files' own colour, for panels that do not
    // recolour, follows the desktop's preference.
    EXPECT_NE(contents(tray.iconPath(false)).find("color:#232629"), std::string::npos);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
    EXPECT_NE(contents(tray.iconPath(false)).find("color:#f5f5f5"), std::string::npos);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);

    EXPECT_TRUE(tray.dimmed());
    EXPECT_EQ(tray.title(), "NORV: Not connected");
    EXPECT_EQ(menuTitles(tray.gtkMenu()), (std::vector<std::string>{"Open NORV", "-", "Quit NORV"}));

    item->show(VPNManager::State::connected);
    EXPECT_FALSE(tray.dimmed());
    EXPECT_STREQ(gtk_status_icon_get_icon_name(tray.legacyIcon()), "norv-status-test-tray-symbolic");
    EXPECT_EQ(tray.title(), "NORV: Connected");
    EXPECT_EQ(menuTitles(tray.gtkMenu()), (std::vector<std::string>{"Open NORV", "Disconnect", "-", "Quit NORV"}));

    int opened = 0;
    item->onOpen = [&] { ++opened; };
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray.gtkMenu()));
    gtk_menu_item_activate(GTK_MENU_ITEM(children->data));
    g_list_free(children);
    EXPECT_TRUE(spinUntil([&] { return opened == 1; }));

    tray.popUp();  // the menu takes the menu bar's look before it shows
    EXPECT_TRUE(tray.menuAppearance().has_value());
    gtk_menu_popdown(tray.gtkMenu());
}

}  // namespace
}  // namespace norv
