/*
 * Wraps a GTK toplevel window as the program's window, adding a titlebar of its own, a remembered
 * frame and a choice of what closing does. GTK's signals reach it through weak pointers: configure
 * events start a delayed save of the frame, and delete events go to closeRequested(), which
 * performClose() also uses. That method decides whether the window is hidden for later use or
 * destroyed, and records the latter for the destructor. The frame is stored in the user defaults
 * under the autosave name and read back when the name is set.
 */
#include "adapters/gtk/toolkit/GtkAppWindow.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "adapters/gtk/toolkit/GtkStyle.h"
#include "adapters/gtk/toolkit/GtkWidgetView.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {

using Weak = std::weak_ptr<GtkAppWindow>;

namespace {
// A move or resize settles before its frame is written.
constexpr guint saveDelayMilliseconds = 300;
constexpr const char* windowKey = "norv-window";

// Rounds to the nearest whole unit, so 99.5 becomes 100.
gint points(double value) { return static_cast<gint>(std::lround(value)); }
}  // namespace

GtkAppWindow::GtkAppWindow(GtkWindow* window, std::shared_ptr<UserDefaults> defaults)
    : window_(window), defaults_(std::move(defaults)) {}

std::shared_ptr<GtkAppWindow> GtkAppWindow::create(Rect contentRect, WindowStyleMask style,
                                                   std::shared_ptr<UserDefaults> defaults) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK keeps a reference to a toplevel until it is destroyed; this one is ours, so window_
    // stays a valid pointer after GTK has destroyed the window.
    g_object_ref_sink(window);
    std::shared_ptr<GtkAppWindow> adapter(new GtkAppWindow(window, std::move(defaults)));
    gtk_window_set_resizable(window, style.resizable);
    gtk_window_set_deletable(window, style.closable);
    gtk_window_set_decorated(window, style.titled);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    // An empty size leaves the initial size to GTK.
    if (contentRect.size.width > 0 && contentRect.size.height > 0) {
        gtk_window_set_default_size(window, points(contentRect.size.width), points(contentRect.size.height));
    }
    // The widget names its window of ours for the views inside it; weakly, as the window owns it.
    g_object_set_data_full(G_OBJECT(window), windowKey, new Weak(adapter),
                           [](gpointer data) { delete static_cast<Weak*>(data); });
    // TRUE stops GTK's default handling, which would destroy the window; FALSE lets it go ahead.
    connectWeak(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Weak* self) -> gboolean {
                    auto window = self->lock();
                    return window ? window->closeRequested() : FALSE;
                }),
                Weak(adapter));
    // FALSE lets GTK go on with its own handling of the move or resize.
    connectWeak(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Weak* self) -> gboolean {
                    if (auto window = self->lock()) window->configured();
                    return FALSE;
                }),
                Weak(adapter));
    adapter->setBackgroundColor(Color::black());
    return adapter;
}

// The pending save goes first, so no timeout is left behind. A window that closeRequested() gave
// up is GTK's to destroy, so only the reference is released then.
GtkAppWindow::~GtkAppWindow() {
    if (saveSource_) g_source_remove(saveSource_);
    g_object_set_data(G_OBJECT(window_), windowKey, nullptr);
    if (!closed_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}


bool GtkAppWindow::isVisible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void GtkAppWindow::setTitle(std::string_view title) {
    title_ = title;
    gtk_window_set_title(window_, title_.c_str());
    updateTitlebar();
}

void GtkAppWindow::setTitlebarAppearsTransparent(bool transparent) {
    titlebarTransparent_ = transparent;
    updateTitlebar();
}

void GtkAppWindow::setTitleVisibility(WindowTitleVisibility visibility) {
    titleHidden_ = visibility == WindowTitleVisibility::hidden;
    updateTitlebar();
}

bool GtkAppWindow::drawsOwnTitlebar(GtkWindow* window) {
    return gdk_screen_is_composited(gtk_window_get_screen(window));
}

// Called by each setter whose value the bar shows, so it must cope with being run repeatedly: the
// header bar is created once and then updated. Without a hidden title or a transparent titlebar,
// or without a compositor, it changes nothing.
void GtkAppWindow::updateTitlebar() {
    if (!titleHidden_ && !titlebarTransparent_) return;
    if (!drawsOwnTitlebar(window_)) return;
    if (!headerBar_) {
        headerBar_ = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(headerBar_), TRUE);
        gtk_widget_show(headerBar_);
        // The window now holds the bar; headerBar_ is a borrowed pointer.
        gtk_window_set_titlebar(window_, headerBar_);
    }
    // An empty custom title shows nothing where the title would be.
    if (titleHidden_) {
        GtkWidget* empty = gtk_label_new("");
        gtk_widget_show(empty);
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(headerBar_), empty);
    } else {
        // Removing the custom title lets the bar show its own title label again.
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(headerBar_), nullptr);
        gtk_header_bar_set_title(GTK_HEADER_BAR(headerBar_), title_.c_str());
    }
    // Compact: the bar carries the application's menus beside the window's buttons.
    GtkStyle::setOwnCss(headerBar_, std::string("min-height: 0; padding-top: 0; padding-bottom: 0;") +
                                        (titlebarTransparent_ ? " background: " + GtkStyle::cssColor(background_) +
                                                                    "; border: none; box-shadow: none;"
                                                              : ""));
}

// Tabbing has no effect here.
void GtkAppWindow::setTabbingMode(WindowTabbingMode) {}

// Read by closeRequested() at the moment of closing, so it may change while the window is open.
void GtkAppWindow::setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }

void GtkAppWindow::setBackgroundColor(const Color& color) {
    background_ = color;
    GtkStyle::setOwnCss(GTK_WIDGET(window_), "background-color: " + GtkStyle::cssColor(color) + ";");
    // A transparent titlebar is painted in the window's background colour and has to follow it.
    updateTitlebar();
}

Color GtkAppWindow::backgroundColor() const { return background_; }

void GtkAppWindow::setContentView(std::shared_ptr<View> view) {
    // The old widget leaves before content_ is replaced, while its view is still held; a GtkBin
    // also takes only one child.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), old);
    content_ = std::move(view);
    if (GtkWidget* child = content_ ? gtkWidgetOf(*content_) : nullptr) gtk_container_add(GTK_CONTAINER(window_), child);
}

// The minimum is a size request on the child widget, so the content view must be set first;
// without one the call does nothing.
void GtkAppWindow::setContentMinSize(Size size) {
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) {
        gtk_widget_set_size_request(child, points(size.width), points(size.height));
    }
}

void GtkAppWindow::setContentSize(Size size) {
    // The default size serves a window not yet shown, the resize one already on screen.
    gtk_window_set_default_size(window_, points(size.width), points(size.height));
    gtk_window_resize(window_, points(size.width), points(size.height));
}

// Before the window is realized the placement hint is enough. Afterwards the origin is computed
// from the monitor's work area, which leaves out panels: an 800 wide window in an area starting at
// 0 and 1920 wide goes to x = 560.
void GtkAppWindow::center() {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (!gtk_widget_get_realized(GTK_WIDGET(window_))) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window_)));
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Returns false and keeps the old name when nameTaken reports that the name is in use. Otherwise a
// saved frame is applied at once. An empty name is accepted and turns saving and restoring off.
bool GtkAppWindow::setFrameAutosaveName(std::string_view name) {
    if (nameTaken && !name.empty() && nameTaken(name, *this)) return false;
    autosaveName_ = name;
    restoreFrame();
    return true;
}

void GtkAppWindow::restoreFrame() {
    if (!defaults_ || autosaveName_.empty()) return;
    const std::optional<std::string> saved = defaults_->string(std::string(frameKeyPrefix) + autosaveName_);
    if (!saved) return;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    char rest = 0;
    // The trailing %c catches leftovers: "10 20 800 600" gives 4 matches and is used, while "10 20
    // 800 600x" gives 5 and is ignored, as are sizes of zero or less.
    if (std::sscanf(saved->c_str(), "%d %d %d %d%c", &x, &y, &width, &height, &rest) != 4 || width <= 0 ||
        height <= 0) {
        return;
    }
    // Drops the centring that center() may have asked for, since the saved origin is to decide the
    // place.
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
    gtk_window_move(window_, x, y);
}

Rect GtkAppWindow::frame() const {
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    return {{static_cast<double>(x), static_cast<double>(y)}, {static_cast<double>(width), static_cast<double>(height)}};
}

// Each event restarts the delay, so a drag with events at 0, 100 and 200 ms is saved once, at
// about 500 ms. Changes to a hidden window are not recorded.
void GtkAppWindow::configured() {
    if (!defaults_ || autosaveName_.empty() || !isVisible()) return;
    if (saveSource_) g_source_remove(saveSource_);
    saveSource_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, saveDelayMilliseconds,
        [](gpointer data) -> gboolean {
            if (auto window = static_cast<Weak*>(data)->lock()) {
                // The source ends when this callback returns, so its id must be forgotten before
                // anything tries to remove it again.
                window->saveSource_ = 0;
                window->saveFrame();
            }
            return G_SOURCE_REMOVE;
        },
        new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); });
}

void GtkAppWindow::saveFrame() {
    if (!defaults_ || autosaveName_.empty()) return;
    const Rect current = frame();
    // Four ints of at most 11 characters, three spaces and the terminator need 48 bytes.
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d %d", points(current.origin.x), points(current.origin.y),
                  points(current.size.width), points(current.size.height));
    const std::string key = std::string(frameKeyPrefix) + autosaveName_;
    // An unchanged frame is not written again.
    if (defaults_->string(key) != text) defaults_->setString(key, text);
}

void GtkAppWindow::makeKeyAndOrderFront() {
    gtk_widget_show(GTK_WIDGET(window_));
    // A minimised window comes back too.
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

void GtkAppWindow::orderOut() { gtk_widget_hide(GTK_WIDGET(window_)); }

void GtkAppWindow::setFrameOrigin(Point origin) {
    gtk_window_move(window_, static_cast<gint>(origin.x), static_cast<gint>(origin.y));
}

// Held weakly, so a delegate that has gone is simply not told of the close.
void GtkAppWindow::setDelegate(std::weak_ptr<WindowDelegate> delegate) { delegate_ = std::move(delegate); }

// No delete event is under way here, so when closeRequested() gives the window up, it is destroyed
// directly.
void GtkAppWindow::performClose() {
    if (!closeRequested()) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Returns true when the window is kept and only hidden, false when the caller is to let it be
// destroyed.
bool GtkAppWindow::closeRequested() {
    // The delegate may drop the last outside reference during windowWillClose(); this one keeps
    // the object alive until the return.
    auto self = shared_from_this();
    // A save still waiting for its delay is done now, while the window is up; otherwise the last
    // move before closing could be lost.
    if (saveSource_) {
        g_source_remove(std::exchange(saveSource_, 0));
        saveFrame();
    }
    if (auto delegate = delegate_.lock()) delegate->windowWillClose(*this);
    if (!releasedWhenClosed_) {
        orderOut();
        return true;  // keep the window
    }
    // Tells the destructor that the widget is no longer ours to destroy.
    closed_ = true;
    return false;  // GTK destroys it
}

}  // namespace norv
