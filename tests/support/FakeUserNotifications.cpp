/*
 * Queues the completion of each settings, authorization and add request and runs it when a test
 * calls the matching answer method. Each kind has its own queue, answered oldest first, while
 * separate records of what was asked for remain after the answer. One mutex guards queues and
 * records alike. An answer returns only after its completion has run, so a test can check the
 * effects straight away.
 */
#include "support/FakeUserNotifications.h"

#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace norv {

namespace {
template <typename Call>
void onAnotherThread(Call call) {
    // The join keeps the caller's locals alive for the whole call, which is why the lambdas below
    // may capture them by reference. A completion must not wait for the answering thread, as that
    // thread is blocked here.
    std::thread answering(std::move(call));
    answering.join();
}
}  // namespace

void FakeUserNotifications::getNotificationSettings(SettingsCompletion completion) {
    std::lock_guard lock(mutex_);
    ++settingsRequests_;
    pendingSettings_.push_back(std::move(completion));
}

void FakeUserNotifications::requestAuthorization(UserNotificationAuthorizationOptions options,
                                                 AuthorizationCompletion completion) {
    std::lock_guard lock(mutex_);
    authorizationRequests_.push_back(options);
    pendingAuthorizations_.push_back(std::move(completion));
}

void FakeUserNotifications::add(UserNotificationRequest request, AddCompletion completion) {
    std::lock_guard lock(mutex_);
    // Recorded at the moment of asking, so added() also lists requests that still wait or were
    // answered with an error.
    added_.push_back(std::move(request));
    pendingAdds_.push_back(std::move(completion));
}

void FakeUserNotifications::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    removed_.push_back(identifiers);
}

template <typename Completion>
Completion FakeUserNotifications::takeOldest(std::mutex& mutex, std::deque<Completion>& pending, const char* what) {
    std::lock_guard lock(mutex);
    if (pending.empty()) {
        // An empty queue fails the test and gives an empty completion, which the callers check
        // before they start a thread.
        ADD_FAILURE() << "no " << what << " request waits for an answer";
        return nullptr;
    }
    // Moved out first, since pop_front destroys the element.
    Completion completion = std::move(pending.front());
    pending.pop_front();
    return completion;
}

void FakeUserNotifications::answerSettings(UserNotificationAuthorizationStatus status) {
    // Taken out under the lock, called without it: the completion may ask the centre again.
    if (auto completion = takeOldest(mutex_, pendingSettings_, "settings")) {
        onAnotherThread([&completion, status] { completion(UserNotificationSettings{status}); });
    }
}

void FakeUserNotifications::answerAuthorization(bool granted, std::optional<PlatformError> error) {
    if (auto completion = takeOldest(mutex_, pendingAuthorizations_, "authorization")) {
        onAnotherThread([&completion, granted, &error] { completion(granted, error); });
    }
}

void FakeUserNotifications::answerAdd(std::optional<PlatformError> error) {
    if (auto completion = takeOldest(mutex_, pendingAdds_, "add")) {
        onAnotherThread([&completion, &error] { completion(error); });
    }
}

std::size_t FakeUserNotifications::pendingSettingsCount() const {
    std::lock_guard lock(mutex_);
    return pendingSettings_.size();
}

std::size_t FakeUserNotifications::pendingAuthorizationCount() const {
    std::lock_guard lock(mutex_);
    return pendingAuthorizations_.size();
}

std::size_t FakeUserNotifications::pendingAddCount() const {
    std::lock_guard lock(mutex_);
    return pendingAdds_.size();
}

std::size_t FakeUserNotifications::settingsRequestCount() const {
    std::lock_guard lock(mutex_);
    return settingsRequests_;
}

std::vector<UserNotificationAuthorizationOptions> FakeUserNotifications::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::vector<UserNotificationRequest> FakeUserNotifications::added() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::vector<std::vector<std::string>> FakeUserNotifications::removedDelivered() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

}  // namespace norv
