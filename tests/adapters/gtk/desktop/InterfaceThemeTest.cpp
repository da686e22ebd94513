#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GtkInterfaceTheme.h"
#include "shell/AboutPanelRig.h"

namespace norv {
namespace {

// The desktop's theme as GTK reports it stands in for the system's light or dark setting.
TEST(InterfaceTheme, ThePanelFollowsTheDesktopsThemeAsItChanges) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);

    AboutPanelRig rig;
    auto ports = rig.ports();
    auto theme = std::make_shared<GtkInterfaceTheme>();
    ports.interfaceTheme = theme;
    auto panel = AboutPanel::create(ports);
    panel->followSystemAppearance();
    auto window = rig.windows->last();
    EXPECT_EQ(theme->interfaceStyle(), std::nullopt);
    EXPECT_EQ(window->appearance(), AppearanceName::aqua);

    g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
    EXPECT_EQ(theme->interfaceStyle(), "Dark");
    EXPECT_EQ(window->appearance(), AppearanceName::darkAqua);  // at once, while hidden

    panel.reset();
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);  // the observation ended with the panel
}

}  // namespace
}  // namespace norv
