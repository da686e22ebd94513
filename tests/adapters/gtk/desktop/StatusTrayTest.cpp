/*
 * Checks the status item on a tray that has no indicator watcher, reading back the icon files as
 * pixels along with the title, the dimming and the GTK menu. The keeping status bar exposes the
 * tray it made, so the test can inspect it while StatusItem drives it. Theme changes are made on
 * the process-wide GTK settings, so the test sets a known theme first and puts it back after the
 * dark one.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include "DesktopTestSupport.h"
#include "adapters/gtk/KeepingStatusBar.h"
#include "adapters/gtk/desktop/IndicatorStatusBar.h"
#include "shell/StatusItem.h"
#include "support/TemporaryFolder.h"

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

// The share of opaque pixels in a PNG, and the opacity of the most opaque one.
std::pair<double, double> coverage(const std::filesystem::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // Rows may be padded, so a row starts at a multiple of the stride and not of width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int covered = 0;
    int maxAlpha = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Cairo stores a pixel as one native-endian word; on a little-endian machine the bytes
            // run blue, green, red, alpha.
            const int alpha = data[y * stride + x * 4 + 3];
            // Partly transparent edge pixels count as covered too.
            covered += alpha > 0;
            maxAlpha = std::max(maxAlpha, alpha);
        }
    }
    cairo_surface_destroy(surface);
    // A peak alpha of 115 gives 115 / 255, about 0.451, which passes as 0.45 within 0.01.
    return {static_cast<double>(covered) / (width * height), maxAlpha / 255.0};
}

// The red channel of the first fully opaque pixel: 0 for a black mark, 255 for a white one.
int markShade(const std::filesystem::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Stays -1 when no pixel is fully opaque, which matches neither expected shade.
    int shade = -1;
    for (int i = 0; i < width * height && shade < 0; ++i) {
        // With a width of 22, i = 50 is row 2, column 6.
        const unsigned char* pixel = data + (i / width) * stride + (i % width) * 4;
        // Cairo's colours are premultiplied by alpha, so only a fully opaque pixel shows the true
        // shade.
        if (pixel[3] == 255) shade = pixel[2];
    }
    cairo_surface_destroy(surface);
    return shade;
}

TEST(StatusTray, WithoutAWatcherTheLegacyIconCarriesTheMarkStateAndMenu) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
    TemporaryFolder folder;
    KeepingStatusBar bar(std::make_shared<IndicatorStatusBar>("norv-status-test", folder.path(), true));
    auto item = StatusItem::create(bar);
    ASSERT_TRUE(bar.made);
    auto& tray = *bar.made;
    EXPECT_FALSE(tray.usesIndicator());  // no watcher on the test's display

    // The bounds rule out both an almost empty image and a filled square.
    const auto [share, opacity] = coverage(tray.iconPath(false));
    EXPECT_GT(share, 0.2);
    EXPECT_LT(share, 0.7);
    EXPECT_DOUBLE_EQ(opacity, 1.0);
    EXPECT_NEAR(coverage(tray.iconPath(true)).second, 0.45, 0.01);
    // A template mark takes the panel's colour, and follows it.
    EXPECT_EQ(markShade(tray.iconPath(false)), 0);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
    EXPECT_EQ(markShade(tray.iconPath(false)), 255);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);

    // No state has been shown yet: a new item starts out dimmed and not connected.
    EXPECT_TRUE(tray.dimmed());
    EXPECT_EQ(tray.title(), "NORV: Not connected");
    EXPECT_EQ(menuTitles(tray.gtkMenu()), (std::vector<std::string>{"Open NORV", "-", "Quit NORV"}));

    item->show(VPNManager::State::connected);
    EXPECT_FALSE(tray.dimmed());
    EXPECT_EQ(tray.title(), "NORV: Connected");
    EXPECT_EQ(menuTitles(tray.gtkMenu()), (std::vector<std::string>{"Open NORV", "Disconnect", "-", "Quit NORV"}));

    int opened = 0;
    item->onOpen = [&] { ++opened; };
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray.gtkMenu()));
    // The first child is "Open NORV". The loop is run afterwards until the callback has been
    // counted.
    gtk_menu_item_activate(GTK_MENU_ITEM(children->data));
    g_list_free(children);
    EXPECT_TRUE(spinUntil([&] { return opened == 1; }));

    tray.popUp();  // the menu takes the menu bar's look before it shows
    EXPECT_TRUE(tray.menuAppearance().has_value());
    gtk_menu_popdown(tray.gtkMenu());
}

}  // namespace
}  // namespace norv
