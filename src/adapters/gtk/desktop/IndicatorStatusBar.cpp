/*
 * Shows one item in the desktop's tray and keeps its picture, tool tip and menu in step across two
 * back ends. The choice is made once per item: either `indicator_` exists from the constructor on,
 * or `statusIcon_` appears with the first image. Callers go through a Button that forwards to the
 * item, which writes PNG files and points the back end at one of them. Dimming, tool tip and menu
 * appearance may be set early, because they are stored and applied again once an image or menu
 * arrives.
 */
#include "adapters/gtk/desktop/IndicatorStatusBar.h"

#include <libayatana-appindicator/app-indicator.h>

#include <gtk/gtk.h>

#include <cmath>

#include "adapters/gtk/desktop/CairoPathCanvas.h"
#include "adapters/gtk/desktop/DesktopColorScheme.h"
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

// The legacy tray icon is deprecated in GTK 3 but is the only tray left without a watcher.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace norv {
namespace {

using Weak = std::weak_ptr<IndicatorStatusItem>;

// The icon is drawn at twice its size in points, for panels that scale.
constexpr int pixelScale = 2;

const char* menuCss =
    "menu.norv-light, .norv-light menuitem { background-color: #f4f4f4; color: #1e1e1e; }"
    "menu.norv-dark, .norv-dark menuitem { background-color: #2b2b2b; color: #f0f0f0; }";

// The initializer of a function-local static runs once, so the first call adds the provider to the
// screen and later calls do nothing. The provider is kept until the process ends.
void applyMenuCss() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made, menuCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(made),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return made;
    }();
    (void)provider;
}

}  // namespace

// The item owns its button, so the button points back weakly; a strong pointer would make a cycle
// that keeps both alive. A caller may hold the button longer than the item, and drawing or dimming
// then has no effect.
class IndicatorStatusItem::Button final : public StatusBarButton {
public:
    explicit Button(Weak item) : item_(std::move(item)) {}
    void setImage(const DrawnImage& image) override {
        if (auto item = item_.lock()) item->drawImage(image);
    }
    void setAppearsDisabled(bool dimmed) override {
        if (auto item = item_.lock()) item->setDimmed(dimmed);
    }
    void setToolTip(std::string_view toolTip) override {
        // Kept here too, so that toolTip() still answers after the item is gone.
        toolTip_ = toolTip;
        if (auto item = item_.lock()) item->setToolTip(toolTip_);
    }
    std::string toolTip() const override { return toolTip_; }
    // The desktop reads the tool tip (title) out; there is no label of its own to set.
    void setAccessibilityLabel(std::string_view label) override { accessibilityLabel_ = label; }
    // The order of the candidates does not matter, because only the desktop's current look can
    // match. On a dark desktop {aqua, darkAqua} gives darkAqua, while {aqua} alone gives nullopt
    // rather than a nearest choice.
    std::optional<AppearanceName> effectiveAppearanceBestMatch(
        const std::vector<AppearanceName>& candidates) const override {
        const AppearanceName panel = DesktopColorScheme::prefersDark() ? AppearanceName::darkAqua : AppearanceName::aqua;
        for (auto candidate : candidates) {
            if (candidate == panel) return candidate;
        }
        return std::nullopt;
    }

private:
    Weak item_;
    std::string toolTip_;
    std::string accessibilityLabel_;
};

IndicatorStatusBar::IndicatorStatusBar(std::string identifier, std::filesystem::path iconFolder, bool preferIndicator)
    : identifier_(std::move(identifier)), iconFolder_(std::move(iconFolder)), preferIndicator_(preferIndicator) {}

// Asks the bus daemon synchronously, so the caller waits, with a limit of 1000 ms on the call
// itself. Having no session bus, an error or a timeout all count as "no watcher": a null reply
// leaves `owned` at FALSE.
bool IndicatorStatusBar::watcherRuns() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

std::shared_ptr<StatusBarItem> IndicatorStatusBar::makeSquareItem() {
    // With `preferIndicator_` false the bus is not asked at all. The answer is taken when the item
    // is made; a watcher that starts or stops later does not move an existing item to the other
    // back end.
    auto item = std::make_shared<IndicatorStatusItem>(identifier_, iconFolder_, preferIndicator_ && watcherRuns());
    return item;
}

IndicatorStatusItem::IndicatorStatusItem(std::string identifier, std::filesystem::path iconFolder, bool useIndicator)
    : identifier_(std::move(identifier)), iconFolder_(std::move(iconFolder)) {
    std::error_code ignored;
    // The error_code overload reports failure through its argument, so a folder that cannot be
    // made does not throw out of the constructor.
    std::filesystem::create_directories(iconFolder_, ignored);
    if (useIndicator) {
        AppIndicator* indicator = app_indicator_new_with_path(identifier_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                              iconFolder_.c_str());
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        indicator_ = indicator;
    }
}

IndicatorStatusItem::~IndicatorStatusItem() {
    if (indicator_) g_object_unref(indicator_);
    if (statusIcon_) {
        g_signal_handlers_disconnect_matched(statusIcon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
        g_object_unref(statusIcon_);
    }
    // Destroying the widget makes GTK let go of the menu; the unref then gives back the reference
    // that setMenu took with g_object_ref_sink.
    if (menu_) {
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }
}

std::shared_ptr<StatusBarButton> IndicatorStatusItem::button() {
    // Made on first request and not in the constructor, where weak_from_this() would still be
    // empty. The item must be owned by a shared_ptr for the same reason.
    if (!button_) button_ = std::make_shared<Button>(weak_from_this());
    return button_;
}

std::filesystem::path IndicatorStatusItem::iconPath(bool dimmed) const {
    return iconFolder_ / (identifier_ + (dimmed ? "-dimmed.png" : ".png"));
}

// Renders the image into both files on every call, so that setDimmed only has to switch files and
// never draws. The image is stored first, because the scheme observer redraws from `image_`.
void IndicatorStatusItem::drawImage(const DrawnImage& image) {
    image_ = image;
    // Registered once, at the first template image. It stays for later images, and the observer
    // redraws whichever one is then stored.
    if (!schemeObservation_ && image.isTemplate) {
        schemeObservation_ = DesktopColorScheme::observe([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->image_) return;
            // A copy, since drawImage assigns its parameter to `image_` and a reference would make
            // it assign the image to itself.
            const DrawnImage image = *self->image_;
            self->drawImage(image);
        });
    }
    const double shade = image.isTemplate && DesktopColorScheme::prefersDark() ? 1.0 : 0.0;
    for (bool dimmedFile : {false, true}) {
        // Rounded up so that a fractional size loses no edge: 17.3 points become 34.6 and then 35
        // pixels. The cairo_scale below lets the handler keep drawing in points.
        const int width = static_cast<int>(std::ceil(image.width * pixelScale));
        const int height = static_cast<int>(std::ceil(image.height * pixelScale));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cairo = cairo_create(surface);
        cairo_scale(cairo, pixelScale, pixelScale);
        CairoPathCanvas canvas(cairo, shade, shade, shade, dimmedFile ? 0.45 : 1.0);
        if (image.drawingHandler) image.drawingHandler(Rect{{0, 0}, {image.width, image.height}}, canvas);
        cairo_destroy(cairo);
        cairo_surface_write_to_png(surface, iconPath(dimmedFile).c_str());
        cairo_surface_destroy(surface);
    }
    hasImage_ = true;
    // The legacy icon is created only now because it loads a file, which must have been written
    // first. Later images reuse it, and setDimmed below makes it load the file again.
    if (!indicator_ && !statusIcon_) {
        GtkStatusIcon* icon = gtk_status_icon_new_from_file(iconPath(dimmed_).c_str());
        // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
        // cast. Both signals, "activate" and "popup-menu", end in popUp().
        auto popUp = G_CALLBACK(+[](GtkStatusIcon*, Weak* self) {
            if (auto item = self->lock()) item->popUp();
        });
        connectWeak(icon, "activate", popUp, Weak(weak_from_this()));
        connectWeak(icon, "popup-menu",
                    G_CALLBACK(+[](GtkStatusIcon*, guint, guint, Weak* self) {
                        if (auto item = self->lock()) item->popUp();
                    }),
                    Weak(weak_from_this()));
        statusIcon_ = icon;
    }
    // Applies what was set before there was an image or a legacy icon, and makes the back end take
    // up the files just written.
    setDimmed(dimmed_);
    setToolTip(toolTip_);
}

// Before the first image the state is only remembered, as no file exists yet. The indicator gets a
// bare name that it looks up in `iconFolder_`, so the suffix must match iconPath(): for identifier
// "tray", the name "tray-dimmed" stands for "tray-dimmed.png". The legacy icon gets the full path.
void IndicatorStatusItem::setDimmed(bool dimmed) {
    dimmed_ = dimmed;
    if (!hasImage_) return;
    const std::string name = identifier_ + (dimmed ? "-dimmed" : "");
    if (indicator_) {
        // A new name each time makes hosts that cache by name pick up the redrawn file.
        app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), name.c_str(), toolTip_.c_str());
    }
    if (statusIcon_) gtk_status_icon_set_from_file(static_cast<GtkStatusIcon*>(statusIcon_), iconPath(dimmed).c_str());
}

void IndicatorStatusItem::setToolTip(const std::string& toolTip) {
    toolTip_ = toolTip;
    if (indicator_) {
        app_indicator_set_title(static_cast<AppIndicator*>(indicator_), toolTip.c_str());
        if (hasImage_) app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_),
                                                   (identifier_ + (dimmed_ ? "-dimmed" : "")).c_str(), toolTip.c_str());
    }
    if (statusIcon_) gtk_status_icon_set_tooltip_text(static_cast<GtkStatusIcon*>(statusIcon_), toolTip.c_str());
}

std::string IndicatorStatusItem::title() const {
    if (indicator_) {
        const gchar* title = app_indicator_get_title(static_cast<AppIndicator*>(indicator_));
        return title ? title : "";
    }
    if (statusIcon_) {
        // This getter returns a new string that must be freed, unlike the indicator's title above,
        // which stays the indicator's own.
        gchar* text = gtk_status_icon_get_tooltip_text(static_cast<GtkStatusIcon*>(statusIcon_));
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    }
    return toolTip_;
}

// Builds a fresh GtkMenu on each call from the items that are not hidden, then replaces the old
// one. Later changes to the caller's Menu therefore show only after another call.
void IndicatorStatusItem::setMenu(const Menu& menu, std::weak_ptr<StatusBarMenuDelegate> delegate) {
    delegate_ = std::move(delegate);
    Menu shown{menu.title, {}, menu.isWindowsMenu};
    for (const auto& item : menu.items) {
        if (!item.isHidden) shown.items.push_back(item);
    }
    GtkMenu* built = GtkPopUpMenus::build(shown);
    // A new widget starts with a floating reference; sinking it makes this object an owner,
    // matched by the unref on replacement or in the destructor.
    g_object_ref_sink(built);
    if (menu_) {
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }
    menu_ = built;
    // The new widget carries no style class yet, so the stored appearance has to be put on it
    // again.
    setMenuAppearance(menuAppearance_);
    if (indicator_) {
        if (auto listener = delegate_.lock()) listener->menuWillOpen();
        app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), menu_);
    }
}

// Works before any menu exists, since setMenu applies the stored value. With nullopt both classes
// are removed and the menu returns to the theme's own colours.
void IndicatorStatusItem::setMenuAppearance(std::optional<AppearanceName> appearance) {
    menuAppearance_ = appearance;
    if (!menu_) return;
    applyMenuCss();
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(menu_));
    gtk_style_context_remove_class(style, "norv-light");
    gtk_style_context_remove_class(style, "norv-dark");
    if (appearance) gtk_style_context_add_class(style, *appearance == AppearanceName::darkAqua ? "norv-dark" : "norv-light");
}

void IndicatorStatusItem::popUp() {
    if (!menu_) return;
    // The delegate runs before `menu_` is read for the popup, so a menu it replaces here through
    // setMenu is the one that opens.
    if (auto listener = delegate_.lock()) listener->menuWillOpen();
    if (!statusIcon_) return;
    gtk_menu_popup(menu_, nullptr, nullptr, gtk_status_icon_position_menu, statusIcon_, 0, gtk_get_current_event_time());
}

}  // namespace norv
