/*
 * Gives widgets their own CSS and converts colours and the desktop font size into the forms that
 * views need. A widget's first styling creates a provider and stores it on the widget under a key;
 * later stylings find it there and reload it, so rules do not pile up.
 */
#include "adapters/gtk/toolkit/GtkStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norv::GtkStyle {
namespace {
constexpr const char* providerKey = "norv-own-css";
// Clamps, then rounds: 0.5 gives 128 and 1.5 gives 255.
int channel(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }
}  // namespace

void setOwnCss(GtkWidget* widget, std::string_view declarations) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), providerKey));
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The widget's data takes over the creation reference and releases it with the widget; the
        // style context holds its own.
        g_object_set_data_full(G_OBJECT(widget), providerKey, provider, g_object_unref);
    }
    const std::string css = "* { " + std::string(declarations) + " }";
    gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
}

std::string cssColor(const Color& color) {
    // The clamped values keep the text short: the longest, such as "rgba(255,255,255,1.000)", has
    // 23 characters.
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", channel(color.red), channel(color.green),
                  channel(color.blue), std::clamp(color.alpha, 0.0, 1.0));
    return text;
}

GdkRGBA rgba(const Color& color) { return {color.red, color.green, color.blue, color.alpha}; }
Color color(const GdkRGBA& rgba) { return {rgba.red, rgba.green, rgba.blue, rgba.alpha}; }

double baseFontPoints() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    double points = 11;
    if (name) {
        PangoFontDescription* font = pango_font_description_from_string(name);
        const int size = pango_font_description_get_size(font);
        // Pango reports 1/1024 points, so 11264 means 11; a font name without a size reports 0 and
        // keeps the default.
        if (size > 0) points = static_cast<double>(size) / PANGO_SCALE;
        pango_font_description_free(font);
        g_free(name);
    }
    return points;
}

}  // namespace norv::GtkStyle
