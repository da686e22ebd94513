/*
 * Posts desktop notifications through libnotify and remembers each one by its identifier in
 * `shown_`, so that it can be replaced or withdrawn later. Public calls only queue work on the
 * main queue, and completions run from there too, not inside the call. Queued work that needs the
 * object holds it weakly, so pending blocks do not keep it alive.
 */
#include "adapters/gtk/notify/LibnotifyUserNotifications.h"

#include <libnotify/notify.h>

#include <utility>

namespace norv {
namespace {
constexpr const char* errorDomain = "org.freedesktop.Notifications";
}

LibnotifyUserNotifications::LibnotifyUserNotifications(std::shared_ptr<MainQueue> mainQueue, std::string applicationName)
    : mainQueue_(std::move(mainQueue)), applicationName_(std::move(applicationName)) {}

// The methods rely on weak_from_this(), which needs an object already owned by a shared_ptr, so
// creation goes through here.
std::shared_ptr<LibnotifyUserNotifications> LibnotifyUserNotifications::create(std::shared_ptr<MainQueue> mainQueue,
                                                                               std::string applicationName) {
    return std::shared_ptr<LibnotifyUserNotifications>(
        new LibnotifyUserNotifications(std::move(mainQueue), std::move(applicationName)));
}

// Gives back the references held in `shown_` without asking the server to close anything.
LibnotifyUserNotifications::~LibnotifyUserNotifications() {
    for (auto& [identifier, notification] : shown_) g_object_unref(notification);
}

void LibnotifyUserNotifications::getNotificationSettings(SettingsCompletion completion) {
    mainQueue_->async([completion = std::move(completion)] {
        if (completion) completion({UserNotificationAuthorizationStatus::authorized});
    });
}

void LibnotifyUserNotifications::requestAuthorization(UserNotificationAuthorizationOptions,
                                                      AuthorizationCompletion completion) {
    mainQueue_->async([weak = weak_from_this(), completion = std::move(completion)] {
        auto self = weak.lock();
        // An existing libnotify initialisation is reused. If the object is gone by now, `ready` is
        // false and the caller still gets an answer, as an error.
        const bool ready = self && (notify_is_initted() || notify_init(self->applicationName_.c_str()));
        if (!completion) return;
        if (ready) {
            completion(true, std::nullopt);
        } else {
            completion(false, PlatformError{errorDomain, 1, "The notification service could not be reached."});
        }
    });
}

void LibnotifyUserNotifications::add(UserNotificationRequest request, AddCompletion completion) {
    mainQueue_->async([weak = weak_from_this(), request = std::move(request), completion = std::move(completion)] {
        if (auto self = weak.lock()) self->post(request, completion);
    });
}

void LibnotifyUserNotifications::post(const UserNotificationRequest& request, const AddCompletion& completion) {
    if (!notify_is_initted()) notify_init(applicationName_.c_str());
    // A reference to the map's slot: an unknown identifier creates a null entry, which the branch
    // below fills. Adding "build" twice thus updates and shows the same notification again instead
    // of making a second. The entry stays even if showing fails, so a later add reuses it.
    NotifyNotification*& notification = shown_[request.identifier];
    if (notification) {
        notify_notification_update(notification, request.title.c_str(), request.body.c_str(), nullptr);
    } else {
        notification = notify_notification_new(request.title.c_str(), request.body.c_str(), nullptr);
    }
    notify_notification_set_hint(notification, "suppress-sound",
                                 g_variant_new_boolean(request.sound == UserNotificationSound::none));
    GError* error = nullptr;
    std::optional<PlatformError> failure;
    if (!notify_notification_show(notification, &error)) {
        // The message is copied into the PlatformError before the GError is freed. Code 0 stands
        // for a failure that came without a GError.
        failure = PlatformError{errorDomain, error ? error->code : 0,
                                error && error->message ? error->message : "The notification could not be shown."};
        if (error) g_error_free(error);
    }
    if (completion) {
        mainQueue_->async([completion, failure = std::move(failure)] { completion(failure); });
    }
}

void LibnotifyUserNotifications::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    mainQueue_->async([weak = weak_from_this(), identifiers] {
        auto self = weak.lock();
        if (!self) return;
        for (const std::string& identifier : identifiers) {
            auto found = self->shown_.find(identifier);
            // Unknown identifiers are skipped, and so is a repeated one, since its first
            // occurrence has already erased the entry.
            if (found == self->shown_.end()) continue;
            // Closing needs a live object, so it comes before the unref; erasing the entry last
            // leaves no dangling pointer for a later add to update.
            notify_notification_close(found->second, nullptr);
            g_object_unref(found->second);
            self->shown_.erase(found);
        }
    });
}

}  // namespace norv
