/*
 * Runs a replaceable action when a GtkButton is clicked, and lets a key press on the enclosing
 * window click it too. Signal handlers hold weak pointers, so buttons are made through a factory
 * that connects them once a shared_ptr exists. Moving the button in the widget tree or changing
 * its key equivalent leads to the same step, which attaches the key handler to the current window
 * or removes it. A matching key goes through the ordinary clicked signal, so mouse and keyboard
 * share one path.
 */
#include "adapters/gtk/toolkit/GtkPushButtonView.h"

#include "adapters/gtk/toolkit/GtkStyle.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {

using Weak = std::weak_ptr<GtkPushButtonView>;

GtkPushButtonView::GtkPushButtonView(std::string_view title)
    : GtkWidgetView<PushButton>(gtk_button_new_with_label(std::string(title).c_str())) {
    gtk_widget_set_halign(widget(), GTK_ALIGN_CENTER);
}

std::shared_ptr<GtkPushButtonView> GtkPushButtonView::create(std::string_view title, Action action) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<GtkPushButtonView> button(new GtkPushButtonView(title));
    button->action_ = std::move(action);
    connectWeak(button->widget(), "clicked", G_CALLBACK(+[](GtkButton*, Weak* self) {
                    // The locked pointer keeps the button alive until the action returns, even if
                    // the action drops the last other owner.
                    if (auto button = self->lock()) button->clicked();
                }),
                Weak(button));
    // A new button has no window yet; this signal reports when it enters, leaves or changes one.
    connectWeak(button->widget(), "hierarchy-changed", G_CALLBACK(+[](GtkWidget*, GtkWidget*, Weak* self) {
                    if (auto button = self->lock()) button->toplevelChanged();
                }),
                Weak(button));
    return button;
}

GtkPushButtonView::~GtkPushButtonView() { disconnectToplevel(); }

// The window may be gone before the button: the weak pointer then reads none.
void GtkPushButtonView::disconnectToplevel() {
    if (!toplevel_) return;
    // A destroyed window loses its handlers while references may still keep the object alive,
    // hence the check before disconnecting.
    if (keyHandler_ && g_signal_handler_is_connected(toplevel_, keyHandler_)) {
        g_signal_handler_disconnect(toplevel_, keyHandler_);
    }
    // Without this, GLib would write null into this member when the window dies, even after the
    // button has been freed.
    g_object_remove_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    toplevel_ = nullptr;
    keyHandler_ = 0;
}

void GtkPushButtonView::setTitle(std::string_view title) {
    gtk_button_set_label(GTK_BUTTON(widget()), std::string(title).c_str());
}

std::string GtkPushButtonView::title() const {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget()));
    // A null label must not reach the std::string constructor.
    return label ? label : "";
}

void GtkPushButtonView::setAction(Action action) { action_ = std::move(action); }

void GtkPushButtonView::setKeyEquivalent(std::string_view keyEquivalent) {
    keyEquivalent_ = keyEquivalent;
    toplevelChanged();
}

void GtkPushButtonView::setControlSize(ControlSize size) {
    switch (size) {
    case ControlSize::large: GtkStyle::setOwnCss(widget(), "padding: 6px 18px; min-height: 28px;"); break;
    case ControlSize::regular: GtkStyle::setOwnCss(widget(), ""); break;
    case ControlSize::small:
    case ControlSize::mini: GtkStyle::setOwnCss(widget(), "padding: 1px 6px; min-height: 18px;"); break;
    }
}

void GtkPushButtonView::clicked() {
    // A copy: the action may replace itself or end this button's owner.
    Action action = action_;
    if (action) action();
}

// The window hears the key before its focus widget does, so Return reaches the button even while
// the web view has the focus.
void GtkPushButtonView::toplevelChanged() {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget());
    // GTK returns the topmost ancestor even if it is no window: a button without a parent gets
    // itself back.
    if (!gtk_widget_is_toplevel(toplevel)) toplevel = nullptr;
    // Nothing changes if the window is the same and a handler exists exactly when a key equivalent
    // does. Swapping one non-empty key for another keeps the handler, as keyPressed reads the
    // current key at each press.
    if (toplevel == toplevel_ && (keyHandler_ != 0) == !keyEquivalent_.empty()) return;
    disconnectToplevel();
    if (!toplevel || keyEquivalent_.empty()) return;
    toplevel_ = toplevel;
    g_object_add_weak_pointer(G_OBJECT(toplevel_), reinterpret_cast<gpointer*>(&toplevel_));
    keyHandler_ = connectWeak(toplevel_, "key-press-event",
                              G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, Weak* self) -> gboolean {
                                  auto button = self->lock();
                                  // True stops the event here, so the focused widget does not
                                  // receive the same Return.
                                  return button && button->keyPressed(event);
                              }),
                              weak_from_this());
}

bool GtkPushButtonView::keyPressed(const GdkEventKey* event) {
    // Carriage return is the one key equivalent acted on; with another the key press passes
    // through.
    if (keyEquivalent_ != "\r") return false;
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return false;
    // The mask drops Caps Lock and Num Lock, so keypad Enter still counts as unmodified, while
    // Shift or Control with Return is left to the window.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Drawable means visible and mapped, so a button inside a hidden container does not take the
    // key.
    if (modifiers != 0 || !gtk_widget_is_drawable(widget()) || !gtk_widget_is_sensitive(widget())) return false;
    gtk_button_clicked(GTK_BUTTON(widget()));
    return true;
}

}  // namespace norv
