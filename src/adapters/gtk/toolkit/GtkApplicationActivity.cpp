/*
 * Tells whether the program is active by scanning GTK's toplevel windows, and posts a notification
 * when that answer turns from no to yes. Following a window hooks its activity signal to the scan
 * and also runs the scan at once. The signal holds a weak pointer made from the object itself, so
 * a shared_ptr must own the object before any window is followed.
 */
#include "adapters/gtk/toolkit/GtkApplicationActivity.h"

#include <gtk/gtk.h>

#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {

using Weak = std::weak_ptr<GtkApplicationActivity>;

GtkApplicationActivity::GtkApplicationActivity(std::shared_ptr<NotificationCenter> notificationCenter,
                                               std::function<void()> onTerminate)
    : notificationCenter_(std::move(notificationCenter)), onTerminate_(std::move(onTerminate)) {}

void GtkApplicationActivity::terminate() {
    if (onTerminate_) onTerminate_();
}

void GtkApplicationActivity::follow(GtkWindow* window) {
    connectWeak(window, "notify::is-active", G_CALLBACK(+[](GtkWindow*, GParamSpec*, Weak* self) {
                    if (auto activity = self->lock()) activity->windowActivityChanged();
                }),
                weak_from_this());
    // A window that is already active signals no change, so its state is read here.
    windowActivityChanged();
}

void GtkApplicationActivity::windowActivityChanged() {
    bool anyActive = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) anyActive = true;
    }
    // Frees only the list's cells; GTK keeps the windows.
    g_list_free(toplevels);
    const bool becameActive = anyActive && !active_;
    // Stored before the post, so that an observer asking isActive gets the new value.
    active_ = anyActive;
    if (becameActive && notificationCenter_) {
        notificationCenter_->post(NotificationNames::applicationDidBecomeActive, this);
    }
}

}  // namespace norv
