// The user-notification centre as a test drives it. Every request waits until the test answers
// it; each answer runs its completion on a thread of its own and returns once it has run, as the
// system answers on a thread of its choosing. Safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserNotificationCenterDelegate.h"
#include "platform/UserNotifications.h"

namespace norv {

class FakeUserNotifications final : public UserNotifications {
public:
    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(UserNotificationAuthorizationOptions options,
                              AuthorizationCompletion completion) override;
    void add(UserNotificationRequest request, AddCompletion completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<UserNotificationCenterDelegate> delegate() const {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }

    // Answers the oldest waiting request of its kind; one must wait.
    void answerSettings(UserNotificationAuthorizationStatus status);
    void answerAuthorization(bool granted, std::optional<PlatformError> error = std::nullopt);
    void answerAdd(std::optional<PlatformError> error = std::nullopt);

    std::size_t pendingSettingsCount() const;
    std::size_t pendingAuthorizationCount() const;
    std::size_t pendingAddCount() const;

    // What the code asked for, in order.
    std::size_t settingsRequestCount() const;
    std::vector<UserNotificationAuthorizationOptions> authorizationRequests() const;
    std::vector<UserNotificationRequest> added() const;
    std::vector<std::vector<std::string>> removedDelivered() const;

private:
    template <typename Completion>
    static Completion takeOldest(std::mutex& mutex, std::deque<Completion>& pending, const char* what);

    mutable std::mutex mutex_;
    std::deque<SettingsCompletion> pendingSettings_;
    std::deque<AuthorizationCompletion> pendingAuthorizations_;
    std::deque<AddCompletion> pendingAdds_;
    std::size_t settingsRequests_ = 0;
    std::vector<UserNotificationAuthorizationOptions> authorizationRequests_;
    std::vector<UserNotificationRequest> added_;
    std::vector<std::vector<std::string>> removed_;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
};

}  // namespace norv
