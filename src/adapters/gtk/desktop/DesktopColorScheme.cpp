/*
 * Decides whether the desktop looks dark from two sources and lets a caller watch both. The GNOME
 * setting is asked first through a guarded lookup, and the GTK theme name is the fallback. Reading
 * and observing share that lookup, so either works with one source or none.
 */
#include "adapters/gtk/desktop/DesktopColorScheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace norv::DesktopColorScheme {
namespace {

constexpr const char* interfaceSchema = "org.gnome.desktop.interface";

// The desktop interface settings when the schema with its "color-scheme" key is installed.
GSettings* interfaceSettings() {
    // GLib aborts the process when g_settings_new names a schema that is not installed, or when a
    // missing key is read, so both are checked first. The caller owns the returned reference.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, interfaceSchema, TRUE);
    if (!schema) return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(interfaceSchema) : nullptr;
}

}  // namespace

bool prefersDark() {
    if (GSettings* settings = interfaceSettings()) {
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        const bool dark = scheme && std::string(scheme) == "prefer-dark";
        g_free(scheme);
        g_object_unref(settings);
        // Only "prefer-dark" settles the answer here; with "default" and a theme named
        // "Adwaita-dark" the code goes on to the theme name and returns true.
        if (dark) return true;
    }
    gchar* theme = nullptr;
    if (GtkSettings* gtk = gtk_settings_get_default()) g_object_get(gtk, "gtk-theme-name", &theme, nullptr);
    gchar* lowered = theme ? g_ascii_strdown(theme, -1) : nullptr;
    const bool dark = lowered && std::string(lowered).find("dark") != std::string::npos;
    g_free(lowered);
    g_free(theme);
    return dark;
}

std::shared_ptr<void> observe(std::function<void()> handler) {
    struct Observation {
        std::function<void()> handler;
        GSettings* settings = nullptr;
        gulong settingsId = 0;
        gulong themeId = 0;
        // The signals hold a raw pointer to this object, so they must be disconnected before it
        // goes. The GSettings reference is owned; the GtkSettings one is borrowed and not
        // released.
        ~Observation() {
            if (settings) {
                g_signal_handler_disconnect(settings, settingsId);
                g_object_unref(settings);
            }
            if (themeId) {
                if (GtkSettings* gtk = gtk_settings_get_default()) g_signal_handler_disconnect(gtk, themeId);
            }
        }
    };
    auto observation = std::make_shared<Observation>();
    observation->handler = std::move(handler);
    // Both signals pass three arguments (sender, detail, user data), so one callback fits both.
    auto changed = G_CALLBACK(+[](GObject*, gpointer, Observation* self) { self->handler(); });
    if ((observation->settings = interfaceSettings())) {
        observation->settingsId =
            g_signal_connect(observation->settings, "changed::color-scheme", changed, observation.get());
    }
    if (GtkSettings* gtk = gtk_settings_get_default()) {
        observation->themeId = g_signal_connect(gtk, "notify::gtk-theme-name", changed, observation.get());
    }
    return observation;
}

}  // namespace norv::DesktopColorScheme
