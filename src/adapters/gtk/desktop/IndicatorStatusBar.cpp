/*
 * Shows a status item in the desktop's tray, either as an app indicator, which the panel draws
 * from SVG files, or as a legacy GTK status icon, which reads PNG files. An item writes its icon
 * files into one folder and then tells whichever tray object it has the name to show. The
 * indicator is a subclass whose fall-back hooks ask the item for its own legacy icon, so image,
 * menu and tool tip live in the item and are applied to both kinds. Signal handlers, hooks and the
 * button reach the item through weak pointers, so an item must be owned by a shared pointer before
 * `start` is called.
 */
#include "adapters/gtk/desktop/IndicatorStatusBar.h"

#include <libayatana-appindicator/app-indicator.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <utility>

#include "adapters/gtk/desktop/DesktopColorScheme.h"
#include "adapters/gtk/desktop/SymbolicMark.h"
#include "adapters/gtk/toolkit/GtkPopUpMenus.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

// The legacy tray icon is deprecated in GTK 3 but is the only tray left without a watcher.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Weak = std::weak_ptr<norv::IndicatorStatusItem>;
// The indicator carries a weak pointer to its item under this key. Clearing it cuts the hooks off
// from the item.
constexpr const char* itemKey = "norv-status-item";
constexpr gint trayIconSize = 16;  // pixels; drawing at any size loads the image loader

// An indicator whose stand-in without a watcher is the item's own legacy icon, so that the
// item keeps one icon, one menu and one tool tip whichever kind of tray shows it.
struct NorvIndicator {
    // GObject needs the parent's structure as the first member, since a pointer to the object is
    // also used as one to its parent.
    AppIndicator parent;
};
struct NorvIndicatorClass {
    AppIndicatorClass parent_class;
};

// Defines `norv_indicator_get_type` and expects the two init functions below under exactly these
// names.
G_DEFINE_TYPE(NorvIndicator, norv_indicator, APP_INDICATOR_TYPE)

std::shared_ptr<norv::IndicatorStatusItem> itemOf(AppIndicator* indicator) {
    // Null both when the key was cleared and when the item is gone, so the hooks have one case to
    // check.
    auto* weak = static_cast<Weak*>(g_object_get_data(G_OBJECT(indicator), itemKey));
    return weak ? weak->lock() : nullptr;
}

// The icon returned carries a reference for the indicator, which `norvIndicatorUnfallback` gives
// back.
GtkStatusIcon* norvIndicatorFallback(AppIndicator* indicator) {
    auto item = itemOf(indicator);
    return item ? item->fallBack() : nullptr;
}

// The item drops its own reference first, if it still can be reached. The indicator's reference
// keeps the icon alive until the last line, which has to run even without an item.
void norvIndicatorUnfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    if (auto item = itemOf(indicator)) item->unfallBack(icon);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

// Replaces the library's own fall-back, which would make an icon unknown to the item.
void norv_indicator_class_init(NorvIndicatorClass* klass) {
    klass->parent_class.fallback = norvIndicatorFallback;
    klass->parent_class.unfallback = norvIndicatorUnfallback;
}

void norv_indicator_init(NorvIndicator*) {}

}  // namespace

namespace norv {
namespace {

const char* menuCss =
    "menu.norv-light, .norv-light menuitem { background-color: #f4f4f4; color: #1e1e1e; }"
    "menu.norv-dark, .norv-dark menuitem { background-color: #2b2b2b; color: #f0f0f0; }";

// The static makes the provider on the first call only; later calls would otherwise stack the same
// rules on the screen again.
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

// The legacy icon finds its files by name through the icon theme, as the tray's own colours
// recolour only icons looked up by name.
void addIconFolder(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** paths = nullptr;
    gint count = 0;
    // The search path comes as an allocated copy, freed below.
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool known = false;
    // The folder is looked for first because this runs for every legacy icon made, and each append
    // would lengthen the search path.
    for (gint i = 0; i < count; ++i) known = known || folder == paths[i];
    g_strfreev(paths);
    if (!known) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

// Passes each call on to the item while it lives. The item keeps its button, so a strong pointer
// back would keep both alive for ever; a button that outlives its item only remembers its texts.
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
        toolTip_ = toolTip;
        if (auto item = item_.lock()) item->setToolTip(toolTip_);
    }
    std::string toolTip() const override { return toolTip_; }
    // The desktop reads the tool tip (title) out; there is no label of its own to set.
    void setAccessibilityLabel(std::string_view label) override { accessibilityLabel_ = label; }
    // Answers the candidate that matches the desktop's scheme, or none: on a dark desktop, a list
    // with only `aqua` gives no match.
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

IndicatorStatusBar::IndicatorStatusBar(std::string identifier, std::filesystem::path iconFolder, bool preferIndicator,
                                       std::shared_ptr<Log> log)
    : identifier_(std::move(identifier)),
      iconFolder_(std::move(iconFolder)),
      preferIndicator_(preferIndicator),
      log_(std::move(log)) {}

// Asks the bus itself whether the name has an owner, which does not start a watcher. The call
// blocks for up to 1000 milliseconds; no bus or no reply counts as no watcher.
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

bool IndicatorStatusBar::watcherMayRun() {
    // Without an address GIO would start a bus of its own to ask.
    return g_getenv("DBUS_SESSION_BUS_ADDRESS") && watcherRuns();
}

// A tray on X11 announces itself by owning a selection named after the screen,
// "_NET_SYSTEM_TRAY_S0" for screen 0. On any other display, Wayland included, the answer is false.
bool IndicatorStatusBar::legacyTrayRuns() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// Starting is a step apart from construction because `weak_from_this` gives an empty pointer until
// the shared pointer exists.
std::shared_ptr<StatusBarItem> IndicatorStatusBar::makeSquareItem() {
    auto item = std::make_shared<IndicatorStatusItem>(identifier_, iconFolder_, log_);
    item->start(preferIndicator_);
    // The bar keeps weak pointers only, so an item leaves the tray when its holders let go of it.
    // Entries of such items are cleared out here.
    std::erase_if(made_, [](const auto& weak) { return weak.expired(); });
    made_.push_back(item);
    return item;
}

bool IndicatorStatusBar::anyItemShown() const {
    for (const auto& weak : made_) {
        if (auto item = weak.lock(); item && item->isShown()) return true;
    }
    return false;
}

IndicatorStatusItem::IndicatorStatusItem(std::string identifier, std::filesystem::path iconFolder,
                                         std::shared_ptr<Log> log)
    : identifier_(std::move(identifier)), iconFolder_(std::move(iconFolder)), log_(std::move(log)) {
    // The error code form keeps a folder that cannot be made from throwing out of the constructor.
    std::error_code ignored;
    std::filesystem::create_directories(iconFolder_, ignored);
}

// Makes exactly one tray object. On the indicator path a legacy icon may follow later, through
// `fallBack`.
void IndicatorStatusItem::start(bool useIndicator) {
    if (!useIndicator) {
        statusIcon_ = makeLegacyIcon();
        return;
    }
    // Made through `g_object_new` because the library's own constructor would give a plain
    // indicator without the hooks above.
    auto* indicator = static_cast<AppIndicator*>(g_object_new(norv_indicator_get_type(), "id", identifier_.c_str(),
                                                              "category", "ApplicationStatus", "icon-theme-path",
                                                              iconFolder_.c_str(), nullptr));
    // Attached before the indicator becomes active, since the hooks find the item only through it.
    // The indicator frees the weak pointer with itself.
    g_object_set_data_full(G_OBJECT(indicator), itemKey, new Weak(weak_from_this()),
                           [](gpointer data) { delete static_cast<Weak*>(data); });
    connectWeak(indicator, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, Weak* self) {
                    if (auto item = self->lock()) item->connectionChanged(connected);
                }),
                Weak(weak_from_this()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
}

IndicatorStatusItem::~IndicatorStatusItem() {
    if (indicator_) {
        // Its stand-in goes with it, through `unfallBack`, which must not reach this object.
        g_object_set_data(G_OBJECT(indicator_), itemKey, nullptr);
        g_signal_handlers_disconnect_matched(indicator_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
        g_object_unref(indicator_);
    }
    if (statusIcon_) {
        g_signal_handlers_disconnect_matched(statusIcon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
        gtk_status_icon_set_visible(statusIcon_, FALSE);
        g_object_unref(statusIcon_);
    }
    if (menu_) {
        gtk_widget_destroy(GTK_WIDGET(menu_));
        // Drops the reference taken in `setMenu`; destroying the widget alone does not.
        g_object_unref(menu_);
    }
}

// Made on first use and kept, so every caller gets the same button.
std::shared_ptr<StatusBarButton> IndicatorStatusItem::button() {
    if (!button_) button_ = std::make_shared<Button>(weak_from_this());
    return button_;
}

// For the identifier "app" this gives "app-symbolic" and "app-dimmed-symbolic". The ending marks
// an icon that a theme may recolour.
std::string IndicatorStatusItem::iconName(bool dimmed) const {
    return identifier_ + (dimmed ? "-dimmed-symbolic" : "-symbolic");
}

std::filesystem::path IndicatorStatusItem::iconPath(bool dimmed) const {
    return iconFolder_ / (iconName(dimmed) + ".svg");
}

// A name of its own: under the panel's name the toolkit would take the PNG for the SVG too.
std::string IndicatorStatusItem::legacyIconName(bool dimmed) const {
    return identifier_ + (dimmed ? "-tray-dimmed-symbolic" : "-tray-symbolic");
}

// GTK looks up a ready-made symbolic PNG by the name before ".symbolic.png": the icon
// "app-tray-symbolic" is the file "app-tray-symbolic.symbolic.png".
std::filesystem::path IndicatorStatusItem::legacyIconPath(bool dimmed) const {
    return iconFolder_ / (legacyIconName(dimmed) + ".symbolic.png");
}

// A legacy icon is embedded only some time after it is made, so a running tray already counts as
// showing it.
bool IndicatorStatusItem::isShown() const {
    if (registered_) return true;
    return statusIcon_ && (gtk_status_icon_is_embedded(statusIcon_) || IndicatorStatusBar::legacyTrayRuns());
}

// Makes the icon and stores it in `statusIcon_`; the pointer returned is borrowed from there. It
// also works before the first image: the file and icon steps then do nothing, and `drawImage` does
// them later.
GtkStatusIcon* IndicatorStatusItem::makeLegacyIcon() {
    addIconFolder(iconFolder_);
    GtkStatusIcon* icon = gtk_status_icon_new();
    auto popUp = G_CALLBACK(+[](GtkStatusIcon*, Weak* self) {
        if (auto item = self->lock()) item->popUp();
    });
    // Both signals open the same menu. They need separate handlers because "popup-menu" also
    // passes a button and a time.
    connectWeak(icon, "activate", popUp, Weak(weak_from_this()));
    connectWeak(icon, "popup-menu",
                G_CALLBACK(+[](GtkStatusIcon*, guint, guint, Weak* self) {
                    if (auto item = self->lock()) item->popUp();
                }),
                Weak(weak_from_this()));
    // Said at most once per item, however often its icon is made again.
    if (!toldNoTray_ && !IndicatorStatusBar::legacyTrayRuns()) {
        toldNoTray_ = true;
        if (log_) log_->line(IndicatorStatusBar::noTrayLine);
    }
    // Set before the calls below, which reach the icon only through this member. The files come
    // before `showIcon`, so that the name it sets can be found.
    statusIcon_ = icon;
    writeLegacyFiles();
    showIcon();
    setToolTip(toolTip_);
    return icon;
}

// Only a legacy icon reads these: with a watcher the panel draws the SVG files.
void IndicatorStatusItem::writeLegacyFiles() {
    // The flag saves writing the same image twice; `drawImage` clears it for a new one.
    if (legacyFilesWritten_ || !image_) return;
    for (bool dimmed : {false, true}) SymbolicMark::writePng(legacyIconPath(dimmed), *image_, dimmed);
    legacyFilesWritten_ = true;
}

// Reuses the icon if there is one. The extra reference is for the indicator, beside the one the
// item keeps.
GtkStatusIcon* IndicatorStatusItem::fallBack() {
    if (!statusIcon_) makeLegacyIcon();
    gtk_status_icon_set_visible(statusIcon_, TRUE);
    return GTK_STATUS_ICON(g_object_ref(statusIcon_));
}

void IndicatorStatusItem::unfallBack(GtkStatusIcon* icon) {
    // An icon that is not the item's own is left to the caller.
    if (icon != statusIcon_ || !statusIcon_) return;
    g_signal_handlers_disconnect_matched(statusIcon_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
    gtk_status_icon_set_visible(statusIcon_, FALSE);
    // The member is emptied as the reference goes, so the next `fallBack` makes a new icon. The
    // caller still holds a reference and goes on using this one.
    g_object_unref(std::exchange(statusIcon_, nullptr));
}

void IndicatorStatusItem::connectionChanged(bool connected) { registered_ = connected; }

void IndicatorStatusItem::drawImage(const DrawnImage& image) {
    // Kept for drawing again when the colour scheme changes and for writing the legacy files
    // later.
    image_ = image;
    // Only a template takes its colour from the scheme. One observation serves all later images,
    // as it draws whichever is current.
    if (!schemeObservation_ && image.isTemplate) {
        schemeObservation_ = DesktopColorScheme::observe([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->image_) return;
            // A copy, because `drawImage` assigns to `image_` and would otherwise be handed that
            // same object.
            const DrawnImage image = *self->image_;
            self->drawImage(image);
        });
    }
    // Panels that recolour symbolic icons ignore this colour; it serves the others.
    const std::string fallback = DesktopColorScheme::prefersDark() ? "#f5f5f5" : "#232629";
    // Both states are written each time, so dimming later only changes the name and writes no
    // file.
    for (bool dimmed : {false, true}) {
        SymbolicMark::write(iconPath(dimmed), SymbolicMark::svg(image, dimmed, image.isTemplate ? fallback : "#000000"));
    }
    hasImage_ = true;
    // Cleared before the call below, which would otherwise return early and leave the old image in
    // the PNG files.
    legacyFilesWritten_ = false;
    if (statusIcon_) writeLegacyFiles();
    // Without a watcher the indicator falls back to a tray icon a moment after it starts, about
    // when the main window's first page is loading; that icon draws itself at once, which needs
    // the icon theme with this folder in it and the image loader of its file. Made ready here,
    // once the files exist, the fall-back finds nothing to load.
    if (indicator_ && !statusIcon_ && !iconThemeReady_ && !IndicatorStatusBar::watcherMayRun()) {
        // Done once per item, also when the icon cannot be loaded.
        iconThemeReady_ = true;
        writeLegacyFiles();
        addIconFolder(iconFolder_);
        if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
            // The picture is thrown away; loading it is what readies the theme and the image
            // loader.
            if (GdkPixbuf* drawn = gtk_icon_theme_load_icon(theme, legacyIconName(dimmed_).c_str(), trayIconSize,
                                                            GtkIconLookupFlags(0), nullptr)) {
                g_object_unref(drawn);
            }
        }
    }
    showIcon();
    setToolTip(toolTip_);
}

void IndicatorStatusItem::setDimmed(bool dimmed) {
    dimmed_ = dimmed;
    showIcon();
}

void IndicatorStatusItem::showIcon() {
    // Before the first image there is no file behind the name.
    if (!hasImage_) return;
    const std::string name = iconName(dimmed_);
    if (indicator_) app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), name.c_str(), toolTip_.c_str());
    if (statusIcon_) {
        // The file may be new under an old name.
        if (GtkIconTheme* theme = gtk_icon_theme_get_default()) gtk_icon_theme_rescan_if_needed(theme);
        gtk_status_icon_set_from_icon_name(statusIcon_, legacyIconName(dimmed_).c_str());
    }
}

// On an indicator the text serves as the title and as the icon's description. The description goes
// along with the icon name, so it waits for an image; `drawImage` calls this again once there is
// one.
void IndicatorStatusItem::setToolTip(const std::string& toolTip) {
    toolTip_ = toolTip;
    if (indicator_) {
        app_indicator_set_title(static_cast<AppIndicator*>(indicator_), toolTip.c_str());
        if (hasImage_) {
            app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), iconName(dimmed_).c_str(),
                                        toolTip.c_str());
        }
    }
    if (statusIcon_) gtk_status_icon_set_tooltip_text(statusIcon_, toolTip.c_str());
}

std::string IndicatorStatusItem::title() const {
    if (indicator_) {
        // This string still belongs to the indicator, while the tool tip read below is a copy to
        // free.
        const gchar* title = app_indicator_get_title(static_cast<AppIndicator*>(indicator_));
        return title ? title : "";
    }
    if (statusIcon_) {
        gchar* text = gtk_status_icon_get_tooltip_text(statusIcon_);
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    }
    return toolTip_;
}

void IndicatorStatusItem::setMenu(const Menu& menu, std::weak_ptr<StatusBarMenuDelegate> delegate) {
    delegate_ = std::move(delegate);
    // Hidden items are left out of a copy, so the widgets are built from visible ones only.
    Menu shown{menu.title, {}, menu.isWindowsMenu};
    for (const auto& item : menu.items) {
        if (!item.isHidden) shown.items.push_back(item);
    }
    GtkMenu* built = GtkPopUpMenus::build(shown);
    // Turns the floating reference of a new widget into the item's own, held until the menu is
    // replaced or the item ends.
    g_object_ref_sink(built);
    if (menu_) {
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }
    menu_ = built;
    // The look is a style class on the menu widget, so a new menu has to be given it again.
    setMenuAppearance(menuAppearance_);
    if (indicator_) {
        // The panel opens an indicator's menu without going through `popUp`, so the delegate is
        // told here, before the menu is handed over.
        if (auto listener = delegate_.lock()) listener->menuWillOpen();
        app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), menu_);
    }
}

void IndicatorStatusItem::setMenuAppearance(std::optional<AppearanceName> appearance) {
    // Remembered even without a menu, for `setMenu` to apply.
    menuAppearance_ = appearance;
    if (!menu_) return;
    applyMenuCss();
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(menu_));
    // Both classes go first, so that at most one is set; with no appearance the menu keeps the
    // theme's colours.
    gtk_style_context_remove_class(style, "norv-light");
    gtk_style_context_remove_class(style, "norv-dark");
    if (appearance) gtk_style_context_add_class(style, *appearance == AppearanceName::darkAqua ? "norv-dark" : "norv-light");
}

void IndicatorStatusItem::popUp() {
    if (!menu_) return;
    // The delegate hears of it before the menu opens. `menu_` is read again below, so a menu set
    // in that call is the one shown.
    if (auto listener = delegate_.lock()) listener->menuWillOpen();
    if (!statusIcon_) return;
    gtk_menu_popup(menu_, nullptr, nullptr, gtk_status_icon_position_menu, statusIcon_, 0, gtk_get_current_event_time());
}

}  // namespace norv
