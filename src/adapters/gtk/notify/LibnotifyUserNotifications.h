// `UserNotifications` over libnotify (the desktop's notification service on the session bus).
// The desktop asks no permission: authorization is granted once libnotify is initialised, and
// the settings say authorized. Every call steps onto the main queue, where libnotify runs, and
// its completion follows on a later turn. A notification service that is missing or refuses
// answers the post with its error (domain "org.freedesktop.Notifications").
//
// Threading: calls from any thread; completions on the main queue.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/MainQueue.h"
#include "platform/UserNotifications.h"

typedef struct _NotifyNotification NotifyNotification;

namespace norv {

class LibnotifyUserNotifications final : public UserNotifications,
                                         public std::enable_shared_from_this<LibnotifyUserNotifications> {
public:
    static std::shared_ptr<LibnotifyUserNotifications> create(std::shared_ptr<MainQueue> mainQueue,
                                                              std::string applicationName);
    ~LibnotifyUserNotifications() override;

    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationCompletion completion) override;
    void add(UserNotificationRequest request, AddCompletion completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;

private:
    LibnotifyUserNotifications(std::shared_ptr<MainQueue> mainQueue, std::string applicationName);
    void post(const UserNotificationRequest& request, const AddCompletion& completion);

    std::shared_ptr<MainQueue> mainQueue_;
    std::string applicationName_;
    // Main queue only: the notifications shown, by identifier, so that a new request replaces
    // its predecessor and a removal closes it.
    std::map<std::string, NotifyNotification*> shown_;
};

}  // namespace norv
