/*
 * Checks the timing rules for update checks and for putting an offer off, by passing in the
 * current time so that no test depends on the real clock. Both waits last a day and end exactly on
 * their last second.
 */
#include "update_core/UpdateSchedule.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

const Date now{750000000.0};

// A negative number gives a moment in the future.
Date secondsAgo(double seconds) { return Date{now.timeIntervalSinceReferenceDate - seconds}; }

TEST(UpdateScheduleTest, Constants) {
    EXPECT_EQ(UpdateSchedule::firstCheckDelay, 30);
    EXPECT_EQ(UpdateSchedule::checkInterval, 86400);
    EXPECT_EQ(UpdateSchedule::laterInterval, 86400);
}

// The limit itself counts as due: 86399 seconds is too early, 86400 is enough. Without an earlier
// check one is due at once.
TEST(UpdateScheduleTest, DueAfterADay) {
    EXPECT_TRUE(UpdateSchedule::isDue(std::nullopt, now));
    EXPECT_FALSE(UpdateSchedule::isDue(secondsAgo(86399), now));
    EXPECT_TRUE(UpdateSchedule::isDue(secondsAgo(86400), now));
    EXPECT_TRUE(UpdateSchedule::isDue(secondsAgo(10 * 86400), now));
    // The clock was set back: a last check in the future is not due.
    EXPECT_FALSE(UpdateSchedule::isDue(secondsAgo(-86400 * 3), now));
}

TEST(UpdateScheduleTest, LaterKeepsOffersSilentForADay) {
    EXPECT_TRUE(UpdateSchedule::mayAsk(now, std::nullopt));
    EXPECT_TRUE(UpdateSchedule::mayAsk(now, now));
    EXPECT_FALSE(UpdateSchedule::mayAsk(now, secondsAgo(-1)));
    EXPECT_TRUE(UpdateSchedule::mayAsk(now, secondsAgo(1)));

    // Ties the two calls together: asking is refused one second before the returned moment and
    // allowed at it.
    const Date later = UpdateSchedule::laterUntil(now);
    EXPECT_EQ(later.timeIntervalSinceReferenceDate, now.timeIntervalSinceReferenceDate + 86400);
    EXPECT_FALSE(UpdateSchedule::mayAsk(Date{later.timeIntervalSinceReferenceDate - 1}, later));
    EXPECT_TRUE(UpdateSchedule::mayAsk(later, later));
}

}  // namespace
}  // namespace norv
