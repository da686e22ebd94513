/*
 * Gives a single window fixed light or dark colours by switching a style class on it. The rules
 * for both classes sit in one stylesheet, added to the screen at the first call, and they reach
 * the window's children through descendant selectors.
 */
#include "adapters/gtk/desktop/PanelAppearance.h"

namespace norv::PanelAppearance {
namespace {

// `background-image: none` is needed because themes often paint buttons and header bars with
// gradients, which would cover the background colour. `opacity: 1` stops a theme from fading the
// dim labels further, so the given grey appears as written.
constexpr const char* css =
    ".norv-light, .norv-light textview text { background-color: #ececec; color: #1d1d1f; }"
    ".norv-light label { color: #1d1d1f; }"
    ".norv-light .dim-label { color: #6e6e73; opacity: 1; }"
    ".norv-light headerbar { background-image: none; background-color: #ececec; border: none; box-shadow: none; }"
    ".norv-light button { background-image: none; background-color: #ffffff; color: #1d1d1f;"
    "  border: 1px solid #c8c8c8; box-shadow: none; text-shadow: none; }"
    ".norv-light button label { color: #1d1d1f; }"
    ".norv-light entry { background-color: #ffffff; color: #1d1d1f; border-color: #c8c8c8; }"
    ".norv-dark, .norv-dark textview text { background-color: #2a2a2c; color: #f5f5f7; }"
    ".norv-dark label { color: #f5f5f7; }"
    ".norv-dark .dim-label { color: #98989d; opacity: 1; }"
    ".norv-dark headerbar { background-image: none; background-color: #2a2a2c; border: none; box-shadow: none; }"
    ".norv-dark button { background-image: none; background-color: #4a4a4d; color: #f5f5f7;"
    "  border: 1px solid #5a5a5e; box-shadow: none; text-shadow: none; }"
    ".norv-dark button label { color: #f5f5f7; }"
    ".norv-dark entry { background-color: #1e1e20; color: #f5f5f7; border-color: #5a5a5e; }";

void installStylesheet() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the local one can go.
    g_object_unref(provider);
}

}  // namespace

// May be called again to change the look: both classes are removed first, so a window never
// carries the two together. Any value other than darkAqua gives the light one.
void apply(GtkWidget* window, AppearanceName appearance) {
    installStylesheet();
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    gtk_style_context_remove_class(style, "norv-light");
    gtk_style_context_remove_class(style, "norv-dark");
    gtk_style_context_add_class(style, appearance == AppearanceName::darkAqua ? "norv-dark" : "norv-light");
}

}  // namespace norv::PanelAppearance
