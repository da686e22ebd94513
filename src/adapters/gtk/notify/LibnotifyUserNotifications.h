// The user-notification centre over libnotify (the desktop's notification server on the
// session bus).
//
// - There is no permission to ask for on Linux desktops: the status is authorized while a
//   notification server answers and denied while none does, and a request answers the same.
// - A notification with the identifier of an earlier one replaces it on screen; removing
//   closes it. The default sound is the sound-theme event "message-new-instant".
// - The delegate's presentation answer is asked when a post comes from the main thread (as the
//   application's do): without a banner the notification is transient and quiet, without sound
//   it suppresses the server's sound.
// - The server is spoken to from one worker thread; completions run there, never within the
//   call. The worker is joined when the centre goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/UserNotifications.h"

typedef struct _NotifyNotification NotifyNotification;

namespace norv {

class LibnotifyUserNotifications final : public UserNotifications {
public:
    explicit LibnotifyUserNotifications(std::string applicationName);
    ~LibnotifyUserNotifications() override;
    LibnotifyUserNotifications(const LibnotifyUserNotifications&) = delete;
    LibnotifyUserNotifications& operator=(const LibnotifyUserNotifications&) = delete;

    void getNotificationSettings(SettingsCompletion completion) override;
    void requestAuthorization(UserNotificationAuthorizationOptions options, AuthorizationCompletion completion) override;
    void add(UserNotificationRequest request, AddCompletion completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) override;

private:
    void enqueue(std::function<void()> work);
    void runWorker();
    bool serverAnswers();

    std::string applicationName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    // Worker thread only.
    std::map<std::string, NotifyNotification*> shown_;
    std::thread worker_;
};

}  // namespace norv
