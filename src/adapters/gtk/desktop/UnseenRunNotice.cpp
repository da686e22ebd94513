/*
 * Watches the windows of an application and posts a notification when one hides, none is left
 * visible and the conditions call for it. `create` hooks up present and later windows through
 * `follow`, and each "hide" signal leads to `windowHidden`, which decides. The handlers hold the
 * notice weakly, so its owner must keep it alive.
 */
#include "adapters/gtk/desktop/UnseenRunNotice.h"

#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {

using Weak = std::weak_ptr<UnseenRunNotice>;

namespace {
// A condition that was not set counts as false.
bool holds(const std::function<bool()>& condition) { return condition && condition(); }
}  // namespace

// Takes its own reference to the application, which the destructor gives back.
UnseenRunNotice::UnseenRunNotice(GtkApplication* application, Conditions conditions,
                                 std::shared_ptr<UserNotifications> notifications)
    : application_(GTK_APPLICATION(g_object_ref(application))),
      conditions_(std::move(conditions)),
      notifications_(std::move(notifications)) {}

std::shared_ptr<UnseenRunNotice> UnseenRunNotice::create(GtkApplication* application, Conditions conditions,
                                                         std::shared_ptr<UserNotifications> notifications) {
    std::shared_ptr<UnseenRunNotice> made(
        new UnseenRunNotice(application, std::move(conditions), std::move(notifications)));
    connectWeak(application, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, Weak* self) {
                    if (auto notice = self->lock()) notice->follow(window);
                }),
                Weak(made));
    // Windows added before the connection sent no signal to it, so they are followed here. This
    // needs `made` to exist already, because `follow` calls `weak_from_this`.
    for (GList* node = gtk_application_get_windows(application); node; node = node->next) {
        made->follow(GTK_WINDOW(node->data));
    }
    return made;
}

UnseenRunNotice::~UnseenRunNotice() {
    g_signal_handlers_disconnect_matched(application_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
    g_object_unref(application_);
}

void UnseenRunNotice::follow(GtkWindow* window) {
    connectWeak(window, "hide", G_CALLBACK(+[](GtkWidget*, Weak* self) {
                    if (auto notice = self->lock()) notice->windowHidden();
                }),
                weak_from_this());
}

// Hiding one of two visible windows returns in the loop; hiding the second goes on to the
// conditions.
void UnseenRunNotice::windowHidden() {
    for (GList* node = gtk_application_get_windows(application_); node; node = node->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(node->data))) return;
    }
    // Without `tunnelUp` nothing is ever posted, while an unset `trayShown` counts as no tray.
    if (!holds(conditions_.tunnelUp) || holds(conditions_.trayShown) || holds(conditions_.quitting)) return;
    if (!notifications_) return;
    notifications_->add({std::string(identifier), std::string(title), std::string(body), UserNotificationSound::none},
                        [](std::optional<PlatformError>) {});
}

}  // namespace norv
