/*
 * Measures the about panel in a real GTK window against fixed pixel numbers, once with its date
 * line and once without. The panel is built on the rig's ports with the window port swapped for
 * the GTK one, and its icon is put in the rig's folder beforehand. Sizes are read only after the
 * window is mapped and the main loop has settled, because GTK allocates them during layout. The
 * test ends by hiding the panel with Esc and showing the same window again, and it is skipped
 * without a display.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GtkAboutWindows.h"
#include "shell/AboutPanelRig.h"

namespace norv {
namespace {

struct Box {
    int x, y, width, height;
};

// Gives the widget's allocation in the coordinates of `relativeTo`. Both must be realized in one
// window, since otherwise the translation stores nothing and x and y stay 0.
Box boxOf(GtkWidget* widget, GtkWidget* relativeTo) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, relativeTo, 0, 0, &x, &y);
    return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// A 256-pixel square icon for the Resources folder.
void writeIcon(const std::filesystem::path& file) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0.15, 0.45, 0.95);
    // The circle's radius of 120 around the centre at 128 leaves an 8-pixel transparent margin on
    // each side.
    cairo_arc(cairo, 128, 128, 120, 0, 6.2832);
    cairo_fill(cairo);
    cairo_destroy(cairo);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
}

class AboutWindowLayout : public ::testing::TestWithParam<bool> {};

TEST_P(AboutWindowLayout, MeasuresAsTheLayoutSays) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    const bool withDate = GetParam();
    AboutPanelRig rig;
    // The icon the program ships, else one drawn here; both are larger than 128 points.
    const std::filesystem::path shipped = std::filesystem::path(NORV_SOURCE_DIR) / "apps" / "norv" / "AppIcon.png";
    if (std::filesystem::exists(shipped)) {
        std::filesystem::copy_file(shipped, rig.folder.path() / "AppIcon.png");
    } else {
        writeIcon(rig.folder.path() / "AppIcon.png");
    }
    // An executable path with no file behind it is what leaves the date line out, giving five
    // items instead of six.
    if (!withDate) rig.bundle->setExecutablePath(rig.folder.path() / "missing");
    auto windows = std::make_shared<GtkAboutWindows>(rig.folder.path());
    rig.windows.reset();
    auto ports = rig.ports();
    ports.windows = windows;
    auto panel = AboutPanel::create(ports);
    panel->followSystemAppearance();
    auto window = windows->last();
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtkWindow())); }));
    settle();

    // Measuring from the stack's parent makes the outer margins part of the checked numbers.
    GtkWidget* frame = gtk_widget_get_parent(window->stack());
    const auto& items = window->itemWidgets();
    ASSERT_EQ(items.size(), withDate ? 6u : 5u);
    EXPECT_EQ(gtk_widget_get_allocated_width(frame), 280);

    std::vector<Box> boxes;
    for (GtkWidget* item : items) boxes.push_back(boxOf(item, frame));
    EXPECT_EQ(boxes.front().y, 32);
    EXPECT_EQ(boxes.front().width, 128);
    EXPECT_EQ(boxes.front().height, 128);
    // Each gap runs from the bottom of one item to the top of the next, so the icon ending at 32 +
    // 128 = 160 puts the second item at 170. Without the date line its gap of 2 goes too, and the
    // others keep their values.
    const std::vector<int> gaps = withDate ? std::vector<int>{10, 6, 2, 20, 8} : std::vector<int>{10, 6, 20, 8};
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i + 1].y - (boxes[i].y + boxes[i].height), gaps[i]) << "after item " << i;
    }
    // The last two items fill the width between the side margins: 280 - 2 * 24 = 232. The size
    // check above guarantees that there are two.
    for (std::size_t i = boxes.size() - 2; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].width, 232);
        EXPECT_EQ(boxes[i].x, 24);
    }
    EXPECT_EQ(gtk_widget_get_allocated_height(frame) - (boxes.back().y + boxes.back().height), 24);
    // Centred; a label of odd width sits half a pixel to one side.
    for (const auto& box : boxes) EXPECT_LE(std::abs(box.x * 2 + box.width - 280), 1) << "centred";

    // Both runs would write the same file name, so only the fuller panel is saved.
    if (withDate) {
        EXPECT_FALSE(screenshot(GTK_WIDGET(window->gtkWindow()), "about-panel").empty());
    }
    // Esc hides the panel; it is kept for the next showing.
    pressKey(GTK_WIDGET(window->gtkWindow()), GDK_KEY_Escape, GdkModifierType(0));
    settle();
    EXPECT_FALSE(window->isVisible());
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDateLine, AboutWindowLayout, ::testing::Bool());

}  // namespace
}  // namespace norv
