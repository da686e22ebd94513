#include "adapters/gtk/notify/LibnotifyUserNotifications.h"

#include <libnotify/notify.h>

#include "platform/UserNotificationCenterDelegate.h"

namespace norv {
namespace {

constexpr const char* errorDomain = "UNErrorDomain";

PlatformError errorFrom(GError* error, const char* fallback) {
    PlatformError made{errorDomain, error ? error->code : 1, error ? error->message : fallback};
    if (error) g_error_free(error);
    return made;
}

}  // namespace

LibnotifyUserNotifications::LibnotifyUserNotifications(std::string applicationName)
    : applicationName_(std::move(applicationName)) {
    worker_ = std::thread([this] { runWorker(); });
}

LibnotifyUserNotifications::~LibnotifyUserNotifications() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void LibnotifyUserNotifications::enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void LibnotifyUserNotifications::runWorker() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) break;
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
    for (auto& [identifier, notification] : shown_) g_object_unref(notification);
    shown_.clear();
    if (notify_is_initted()) notify_uninit();
}

bool LibnotifyUserNotifications::serverAnswers() {
    if (!notify_is_initted() && !notify_init(applicationName_.c_str())) return false;
    char* name = nullptr;
    const bool answered = notify_get_server_info(&name, nullptr, nullptr, nullptr);
    g_free(name);
    return answered;
}

void LibnotifyUserNotifications::getNotificationSettings(SettingsCompletion completion) {
    enqueue([this, completion = std::move(completion)] {
        UserNotificationSettings settings;
        settings.authorizationStatus = serverAnswers() ? UserNotificationAuthorizationStatus::authorized
                                                       : UserNotificationAuthorizationStatus::denied;
        completion(settings);
    });
}

void LibnotifyUserNotifications::requestAuthorization(UserNotificationAuthorizationOptions,
                                                      AuthorizationCompletion completion) {
    enqueue([this, completion = std::move(completion)] { completion(serverAnswers(), std::nullopt); });
}

void LibnotifyUserNotifications::add(UserNotificationRequest request, AddCompletion completion) {
    UserNotificationPresentationOptions presentation{.banner = true, .list = true, .sound = true, .badge = false};
    std::shared_ptr<UserNotificationCenterDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate && g_main_context_is_owner(g_main_context_default())) presentation = delegate->willPresent(request);

    enqueue([this, request = std::move(request), completion = std::move(completion), presentation] {
        if (!serverAnswers()) {
            if (completion) completion(PlatformError{errorDomain, 1, "Notifications are not allowed for this application"});
            return;
        }
        NotifyNotification* notification = nullptr;
        if (auto found = shown_.find(request.identifier); found != shown_.end()) {
            notification = found->second;
            notify_notification_update(notification, request.title.c_str(), request.body.c_str(), nullptr);
        } else {
            notification = notify_notification_new(request.title.c_str(), request.body.c_str(), nullptr);
            shown_[request.identifier] = notification;
        }
        const bool sound = request.sound == UserNotificationSound::defaultSound && presentation.sound;
        if (sound) {
            notify_notification_set_hint(notification, "sound-name", g_variant_new_string("message-new-instant"));
            notify_notification_set_hint(notification, "suppress-sound", nullptr);
        } else {
            notify_notification_set_hint(notification, "sound-name", nullptr);
            notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
        }
        notify_notification_set_hint(notification, "transient",
                                     presentation.banner ? nullptr : g_variant_new_boolean(TRUE));
        notify_notification_set_urgency(notification, presentation.banner ? NOTIFY_URGENCY_NORMAL : NOTIFY_URGENCY_LOW);
        GError* error = nullptr;
        if (notify_notification_show(notification, &error)) {
            if (completion) completion(std::nullopt);
        } else if (completion) {
            completion(errorFrom(error, "The notification could not be shown"));
        } else if (error) {
            g_error_free(error);
        }
    });
}

void LibnotifyUserNotifications::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    enqueue([this, identifiers] {
        for (const auto& identifier : identifiers) {
            auto found = shown_.find(identifier);
            if (found == shown_.end()) continue;
            notify_notification_close(found->second, nullptr);
            g_object_unref(found->second);
            shown_.erase(found);
        }
    });
}

void LibnotifyUserNotifications::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

}  // namespace norv
