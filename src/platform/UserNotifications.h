// The user-notification centre of the application: permission to notify, posting a
// notification at once and removing delivered ones.
//
// Threading: calls from any thread. Completions run on a thread of the centre's choosing, never
// within the call; callers that touch application state step onto the main queue first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlatformError.h"

namespace norv {

enum class UserNotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

struct UserNotificationSettings {
    UserNotificationAuthorizationStatus authorizationStatus = UserNotificationAuthorizationStatus::notDetermined;
};

struct UserNotificationAuthorizationOptions {
    bool alert = false;
    bool sound = false;
    bool badge = false;

    friend bool operator==(const UserNotificationAuthorizationOptions&,
                           const UserNotificationAuthorizationOptions&) = default;
};

enum class UserNotificationSound { none, defaultSound };

// A notification delivered at once (no trigger). A new request with the identifier of an
// earlier one replaces it.
struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    UserNotificationSound sound = UserNotificationSound::none;

    friend bool operator==(const UserNotificationRequest&, const UserNotificationRequest&) = default;
};

class UserNotificationCenterDelegate;

class UserNotifications {
public:
    using SettingsCompletion = std::function<void(UserNotificationSettings settings)>;
    using AuthorizationCompletion = std::function<void(bool granted, std::optional<PlatformError> error)>;
    using AddCompletion = std::function<void(std::optional<PlatformError> error)>;

    virtual ~UserNotifications() = default;

    virtual void getNotificationSettings(SettingsCompletion completion) = 0;
    virtual void requestAuthorization(UserNotificationAuthorizationOptions options,
                                      AuthorizationCompletion completion) = 0;
    virtual void add(UserNotificationRequest request, AddCompletion completion) = 0;
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
    // The delegate asked how to present a notification while the application is in front; held
    // weakly. Set on the main thread.
    virtual void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) = 0;
};

}  // namespace norv
