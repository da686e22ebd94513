/*
 * Turns the focus changes of GTK windows into one active flag, with a notification on each change
 * to active. Every signal leads to a fresh scan of the toplevels, so nothing is remembered per
 * window. Losing the focus only starts a timer; the flag falls when that timer ends with still no
 * active window, and a window that gains the focus earlier cancels it.
 */
#include "adapters/gtk/toolkit/GtkApplicationActivity.h"

#include <gtk/gtk.h>

#include <utility>

#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {

using Weak = std::weak_ptr<GtkApplicationActivity>;

GtkApplicationActivity::GtkApplicationActivity(std::shared_ptr<NotificationCenter> notificationCenter,
                                               std::function<void()> onTerminate,
                                               unsigned deactivationGraceMilliseconds)
    : notificationCenter_(std::move(notificationCenter)),
      onTerminate_(std::move(onTerminate)),
      graceMilliseconds_(deactivationGraceMilliseconds) {}

GtkApplicationActivity::~GtkApplicationActivity() {
    if (graceSource_) g_source_remove(graceSource_);
}

void GtkApplicationActivity::terminate() {
    if (onTerminate_) onTerminate_();
}

void GtkApplicationActivity::follow(GtkWindow* window) {
    connectWeak(window, "notify::is-active", G_CALLBACK(+[](GtkWindow*, GParamSpec*, Weak* self) {
                    if (auto activity = self->lock()) activity->windowActivityChanged();
                }),
                weak_from_this());
    // The window may be active already when it is followed, and then no signal would tell of it.
    windowActivityChanged();
}

void GtkApplicationActivity::followWindowsOf(GtkApplication* application) {
    connectWeak(application, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, Weak* self) {
                    if (auto activity = self->lock()) activity->follow(window);
                }),
                weak_from_this());
}

bool GtkApplicationActivity::anyWindowActive() {
    bool anyActive = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) anyActive = true;
    }
    g_list_free(toplevels);
    return anyActive;
}

void GtkApplicationActivity::windowActivityChanged() {
    if (!anyWindowActive()) {
        // A further loss of focus while the timer runs does not restart it: the grace counts from
        // the first loss.
        if (!active_ || graceSource_) return;
        graceSource_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, graceMilliseconds_,
            [](gpointer data) -> gboolean {
                if (auto activity = static_cast<Weak*>(data)->lock()) activity->graceEnded();
                return G_SOURCE_REMOVE;
            },
            new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); });
        return;
    }
    if (graceSource_) g_source_remove(std::exchange(graceSource_, 0));
    if (active_) return;
    // Set before posting, so an observer that asks `isActive` gets true.
    active_ = true;
    if (notificationCenter_) notificationCenter_->post(NotificationNames::applicationDidBecomeActive, this);
}

void GtkApplicationActivity::graceEnded() {
    // The source ends by itself after this call, so its id must be forgotten before anything tries
    // to remove it.
    graceSource_ = 0;
    if (!anyWindowActive()) active_ = false;
}

}  // namespace norv
