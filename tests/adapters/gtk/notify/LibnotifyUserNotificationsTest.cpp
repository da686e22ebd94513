/*
 * Posts notifications through the libnotify adapter and checks what arrives at a server double on
 * a private session bus. Bus and double are shared by the suite, so recorded calls pile up from
 * test to test. The adapter answers through callbacks, which the tests turn into futures and wait
 * on.
 */
#include <gtest/gtest.h>

#include <future>

#include "adapters/gtk/notify/LibnotifyUserNotifications.h"
#include "NotificationServerDouble.h"
#include "platform/UserNotificationCenterDelegate.h"

namespace norv {
namespace {

// Allows the banner and the list entry but no sound, which the last test looks for in the hints.
class Quiet final : public UserNotificationCenterDelegate {
public:
    UserNotificationPresentationOptions willPresent(const UserNotificationRequest&) override {
        return {.banner = true, .list = true, .sound = false, .badge = false};
    }
};

template <typename T>
T await(std::future<T>& future) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

class LibnotifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The double connects to the bus's address, so the bus is made first and deleted last.
        bus = new PrivateSessionBus();
        server = new NotificationServerDouble(bus->address());
    }
    static void TearDownTestSuite() {
        delete server;
        delete bus;
    }

    // Uses one fixed identifier, so a second post from the same centre replaces the first. The
    // callback holds the promise by reference, which works because this function waits for the
    // answer before it returns.
    std::optional<PlatformError> post(LibnotifyUserNotifications& centre, const std::string& title) {
        std::promise<std::optional<PlatformError>> done;
        auto future = done.get_future();
        centre.add({"norv.tunnel.stuck", title, "We could not find a working node. Open NORV to reconnect.",
                    UserNotificationSound::defaultSound},
                   [&done](std::optional<PlatformError> error) { done.set_value(error); });
        return await(future);
    }

    static PrivateSessionBus* bus;
    static NotificationServerDouble* server;
};

PrivateSessionBus* LibnotifyTest::bus = nullptr;
NotificationServerDouble* LibnotifyTest::server = nullptr;

TEST_F(LibnotifyTest, AuthorizedWhileAServerAnswers) {
    ASSERT_FALSE(bus->address().empty());
    LibnotifyUserNotifications centre("NORV");
    std::promise<UserNotificationAuthorizationStatus> settings;
    auto status = settings.get_future();
    centre.getNotificationSettings([&](UserNotificationSettings s) { settings.set_value(s.authorizationStatus); });
    EXPECT_EQ(await(status), UserNotificationAuthorizationStatus::authorized);

    std::promise<bool> granted;
    auto answer = granted.get_future();
    centre.requestAuthorization({true, true, false}, [&](bool g, std::optional<PlatformError>) { granted.set_value(g); });
    EXPECT_TRUE(await(answer));
}

TEST_F(LibnotifyTest, PostsReplaceByIdentifierAndRemoveCloses) {
    // Earlier tests may have posted already, so this test's two calls are found at before and
    // before + 1.
    const auto before = server->notified().size();
    {
        LibnotifyUserNotifications centre("NORV");
        EXPECT_EQ(post(centre, "NORV lost its connection"), std::nullopt);
        EXPECT_EQ(post(centre, "NORV lost its connection"), std::nullopt);
        // "unknown" was not posted, so it must not lead to a close call.
        centre.removeDeliveredNotifications({"norv.tunnel.stuck", "unknown"});
    }  // the worker finishes its work before the centre goes
    const auto notified = server->notified();
    ASSERT_EQ(notified.size(), before + 2);
    const auto& first = notified[before];
    const auto& second = notified[before + 1];
    EXPECT_EQ(first.summary, "NORV lost its connection");
    EXPECT_EQ(first.body, "We could not find a working node. Open NORV to reconnect.");
    // Zero asks for a new notification. The second post names the first one's id, which the double
    // gives back again, so a single close covers both.
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(second.replacesId, first.id);
    // Hints are recorded as printed GVariants: a string keeps its single quotes, a boolean reads
    // true.
    EXPECT_EQ(first.hints.at("sound-name"), "'message-new-instant'");
    EXPECT_EQ(server->closed(), std::vector<std::uint32_t>{first.id});
}

TEST_F(LibnotifyTest, TheDelegatesAnswerShapesAPostFromTheMainThread) {
    LibnotifyUserNotifications centre("NORV");
    auto quiet = std::make_shared<Quiet>();
    centre.setDelegate(quiet);
    // Owning the default context makes this thread count as the main thread. Nothing runs that
    // context while post waits, so the post has to complete without the main loop turning.
    g_main_context_acquire(g_main_context_default());
    EXPECT_EQ(post(centre, "quiet"), std::nullopt);
    g_main_context_release(g_main_context_default());
    const auto last = server->notified().back();
    EXPECT_EQ(last.summary, "quiet");
    EXPECT_EQ(last.hints.at("suppress-sound"), "true");
    // The sound must be left out altogether, not just suppressed by the other hint.
    EXPECT_EQ(last.hints.count("sound-name"), 0u);
}

}  // namespace
}  // namespace norv
