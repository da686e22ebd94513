// The user-notification centre's question to the application about a notification that
// arrives while the application is in front.
//
// Threading: called on the main thread.
#pragma once

#include "platform/UserNotifications.h"

namespace norv {

struct UserNotificationPresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;
    bool badge = false;
    friend bool operator==(const UserNotificationPresentationOptions&,
                           const UserNotificationPresentationOptions&) = default;
};

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual UserNotificationPresentationOptions willPresent(const UserNotificationRequest& notification) = 0;
};

}  // namespace norv
