#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/toolkit/GtkWindows.h"
#include "support/InMemoryUserDefaults.h"

namespace norv {
namespace {

gboolean prefersDark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// GTK parses its whole theme again on every set of the dark preference, changed or not: at
// launch that parse is a good part of the time before the first page load starts.
TEST(Appearance, OnlyAChangeOfAppearanceReachesTheToolkitSettings) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    auto desktop = GtkDesktopApplication::create("com.brenhold.norv.appearancetest", false,
                                                 std::make_shared<GtkWindows>(std::make_shared<InMemoryUserDefaults>()));
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);  // other tests' launches
    int sets = 0;
    const gulong handler = g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                                            G_CALLBACK(+[](GObject*, GParamSpec*, int* count) { ++*count; }), &sets);
    struct Case {
        AppearanceName appearance;
        gboolean dark;
        int setsAfter;
    };
    const Case cases[] = {
        {AppearanceName::darkAqua, TRUE, 1},
        {AppearanceName::darkAqua, TRUE, 1},
        {AppearanceName::aqua, FALSE, 2},
        {AppearanceName::aqua, FALSE, 2},
        {AppearanceName::darkAqua, TRUE, 3},
    };
    for (const Case& c : cases) {
        desktop->setAppearance(c.appearance);
        EXPECT_EQ(prefersDark(), c.dark);
        EXPECT_EQ(sets, c.setsAfter);
    }
    g_signal_handler_disconnect(gtk_settings_get_default(), handler);
}

}  // namespace
}  // namespace norv
