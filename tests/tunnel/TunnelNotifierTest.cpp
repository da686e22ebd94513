/*
 * Drives the notifier against a fake notification centre that holds each question until the test
 * answers it, so the state in between can be checked. The permission path reads the settings, asks
 * the user only if the status is notDetermined, and logs the answer. The posting path adds a
 * request and reports the outcome through a callback instead of the log.
 */
#include "tunnel/TunnelNotifier.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturingLog.h"
#include "support/FakeUserNotifications.h"

namespace norv {
namespace {

using Status = UserNotificationAuthorizationStatus;
using Strings = std::vector<std::string>;

class TunnelNotifierTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeUserNotifications> center = std::make_shared<FakeUserNotifications>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
};

TEST_F(TunnelNotifierTest, AsksForAlertsAndSoundsOnlyWhenTheUserWasNeverAsked) {
    // A denied user counts as already asked, just like the three that allow notifications, so all
    // four passes end after the settings are read.
    for (Status status : {Status::denied, Status::authorized, Status::provisional, Status::ephemeral}) {
        TunnelNotifier::requestAuthorizationIfNeeded(center, log);
        center->answerSettings(status);
    }
    EXPECT_TRUE(center->authorizationRequests().empty());
    EXPECT_TRUE(log->lines().empty());

    TunnelNotifier::requestAuthorizationIfNeeded(center, log);
    EXPECT_TRUE(center->authorizationRequests().empty()) << "the settings are read first";
    center->answerSettings(Status::notDetermined);
    // This has to be an ASSERT, because front on an empty list below would be undefined behaviour.
    ASSERT_EQ(center->authorizationRequests().size(), 1u);
    EXPECT_EQ(center->authorizationRequests().front(), (UserNotificationAuthorizationOptions{true, true, false}));
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(TunnelNotifierTest, TheAnswerToTheRequestIsLogged) {
    struct Case {
        bool granted;
        std::optional<PlatformError> error;
        std::string line;
    };
    // A plain refusal logs granted=false and nothing more. When there is an error, its message is
    // appended after error=, without the domain or the code.
    const std::vector<Case> cases{
        {true, std::nullopt, "[VPN] notification authorization granted=true"},
        {false, std::nullopt, "[VPN] notification authorization granted=false"},
        {false, PlatformError{"UNErrorDomain", 1, "Notifications are not allowed"},
         "[VPN] notification authorization granted=false error=Notifications are not allowed"},
    };
    for (const Case& c : cases) {
        // The log is shared by the three passes, so it is emptied to leave exactly one line to
        // compare.
        log->clear();
        TunnelNotifier::requestAuthorizationIfNeeded(center, log);
        center->answerSettings(Status::notDetermined);
        center->answerAuthorization(c.granted, c.error);
        EXPECT_EQ(log->lines(), Strings{c.line});
    }
}

TEST_F(TunnelNotifierTest, AWaitingAnswerDoesNotKeepTheCentreAlive) {
    std::weak_ptr<FakeUserNotifications> weak = center;
    TunnelNotifier::requestAuthorizationIfNeeded(center, log);
    // The settings question is still open here. If the waiting callback owned the centre while the
    // centre held the callback, the two would keep each other alive and the weak pointer would not
    // expire.
    center.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(TunnelNotifierTest, PostsTheStuckNotificationAndReportsWhatTheSystemAnswered) {
    std::mutex mutex;
    Strings texts;
    std::vector<std::thread::id> threads;
    // The answers arrive on another thread, so both lists are filled under the mutex. The checks
    // further down read them without it, which relies on answerAdd returning only after the
    // callback has finished.
    auto record = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        texts.push_back(text);
        threads.push_back(std::this_thread::get_id());
    };
    // Two requests are open at once, and neither may report anything until the system has
    // answered.
    TunnelNotifier::postStuck(*center, record);
    TunnelNotifier::postStuck(*center, record);
    EXPECT_TRUE(texts.empty());

    // Both posts use the same identifier. On Apple platforms a new request replaces a delivered
    // notification with the same identifier, so repeated posts do not pile up.
    const UserNotificationRequest expected{"norv.tunnel.stuck", "NORV lost its connection",
                                           "We could not find a working node. Open NORV to reconnect.",
                                           UserNotificationSound::defaultSound};
    EXPECT_EQ(center->added(), (std::vector<UserNotificationRequest>{expected, expected}));

    center->answerAdd();
    center->answerAdd(PlatformError{"UNErrorDomain", 1, "Notifications are not allowed for this application"});
    EXPECT_EQ(texts, (Strings{"watchdog: notification posted",
                              "watchdog: notification not posted: Notifications are not allowed for this application"}));
    // The callback runs on the thread that delivers the answer, not on the one that called
    // postStuck, so whatever it touches must allow for that.
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(log->lines().empty()) << "the notifier writes only through the callback";
}

}  // namespace
}  // namespace norv
