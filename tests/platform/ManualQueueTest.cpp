/*
 * Checks the hand-driven queue that other tests use in place of real time. Nothing runs until the
 * test calls advance or runUntilIdle, which execute due work on the calling thread while the
 * queue's own clock moves. A table of parameterised cases covers the order of tasks, and separate
 * tests cover timers, threads and lifetimes. Tasks report by appending to a vector or raising a
 * counter, so order and number of runs can both be compared.
 */
#include "support/ManualQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace norv {
namespace {

using namespace std::chrono_literals;

// One row of the ordering table: what to schedule, how far to advance, and the labels and clock
// reading expected afterwards. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct OrderingCase {
    std::string name;
    // Each step schedules a labelled task on the queue.
    std::function<void(ManualQueue&, std::vector<std::string>&)> schedule;
    Seconds advanceBy;
    std::vector<std::string> expected;
    Seconds expectedNow;
};

class ManualQueueOrdering : public testing::TestWithParam<OrderingCase> {};

TEST_P(ManualQueueOrdering, RunsDueTasksInDeadlineThenSchedulingOrder) {
    const auto& param = GetParam();
    ManualQueue queue;
    std::vector<std::string> ran;
    param.schedule(queue, ran);
    queue.advance(param.advanceBy);
    EXPECT_EQ(ran, param.expected);
    EXPECT_EQ(queue.now(), param.expectedNow);
}

// The label is copied into the task, but the vector is held by reference and must still exist when
// the task runs.
auto record(std::vector<std::string>& ran, std::string label) {
    return [&ran, label] { ran.push_back(label); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualQueueOrdering,
    testing::Values(
        OrderingCase{"DeadlineOrder",
                     [](ManualQueue& q, auto& ran) {
                         q.asyncAfter(3s, record(ran, "c"));
                         q.asyncAfter(1s, record(ran, "a"));
                         // Scheduled last yet due second, so the order of the calls alone would
                         // give the wrong result.
                         q.asyncAfter(2s, record(ran, "b"));
                     },
                     5s, {"a", "b", "c"}, 5s},
        OrderingCase{"EqualDeadlinesFifo",
                     [](ManualQueue& q, auto& ran) {
                         q.asyncAfter(1s, record(ran, "first"));
                         q.asyncAfter(1s, record(ran, "second"));
                         // Due at 0 s, so it runs ahead of the two tasks scheduled before it. The
                         // three that share 1 s keep the order in which they were added.
                         q.async(record(ran, "now"));
                         q.asyncAfter(1s, record(ran, "third"));
                     },
                     1s, {"now", "first", "second", "third"}, 1s},
        OrderingCase{"NotYetDueStays",
                     [](ManualQueue& q, auto& ran) {
                         q.asyncAfter(1s, record(ran, "due"));
                         // Due at 1.5 s, past the 1.25 s window. The clock still ends at 1.25 s,
                         // not at the last deadline that ran.
                         q.asyncAfter(1.5s, record(ran, "later"));
                     },
                     1.25s, {"due"}, 1.25s},
        OrderingCase{"TaskSchedulesInsideWindow",
                     [](ManualQueue& q, auto& ran) {
                         // While a task runs, the clock shows that task's deadline, not the end of
                         // the window. The outer task runs at 1 s, so its inner delays count from
                         // there: 1 + 1 = 2 s falls inside the 3 s window and before the fixed
                         // task at 2.5 s, while 1 + 5 = 6 s falls outside and stays pending.
                         q.asyncAfter(1s, [&q, &ran] {
                             ran.push_back("outer@" + std::to_string(q.now().count()));
                             q.asyncAfter(1s, [&q, &ran] { ran.push_back("inner@" + std::to_string(q.now().count())); });
                             q.asyncAfter(5s, [&ran] { ran.push_back("beyond"); });
                         });
                         q.asyncAfter(2.5s, record(ran, "fixed"));
                     },
                     3s, {"outer@1.000000", "inner@2.000000", "fixed"}, 3s},
        OrderingCase{"TaskPostedForNowByTaskRuns",
                     [](ManualQueue& q, auto& ran) {
                         // Advancing by 0 s still runs what is due now, including work that a
                         // running task adds for the same moment.
                         q.async([&q, &ran] {
                             ran.push_back("a");
                             q.async(record(ran, "b"));
                         });
                     },
                     0s, {"a", "b"}, 0s},
        OrderingCase{"TimerAndTaskAtSameTimeKeepSchedulingOrder",
                     [](ManualQueue& q, auto& ran) {
                         q.asyncAfter(2s, record(ran, "task"));
                         // Timers and plain tasks share one order, so a tie at 2 s goes to
                         // whichever was scheduled first.
                         q.scheduleTimer(2s, false, 0s, record(ran, "timer"));
                     },
                     2s, {"task", "timer"}, 2s}),
    [](const testing::TestParamInfo<OrderingCase>& info) { return info.param.name; });

TEST(ManualQueue, RepeatingTimerFiresEachPeriodUntilInvalidated) {
    ManualQueue queue;
    std::vector<double> firedAt;
    auto timer = queue.scheduleTimer(10s, true, 1s, [&] { firedAt.push_back(queue.now().count()); });

    // A window of 35 s holds the firings at 10, 20 and 30 s. The next is then set for 40 s, and
    // the 1 s tolerance is recorded without shifting any of them.
    queue.advance(35s);
    EXPECT_EQ(firedAt, (std::vector<double>{10, 20, 30}));
    ASSERT_EQ(queue.timers().size(), 1u);
    EXPECT_EQ(queue.timers()[0].tolerance, 1s);
    EXPECT_EQ(queue.timers()[0].nextFire, 40s);

    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    // Long enough for ten more periods, so a timer that was still alive would be noticed.
    queue.advance(100s);
    EXPECT_EQ(firedAt.size(), 3u);
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_TRUE(queue.timers().empty());
}

TEST(ManualQueue, OneShotTimerFiresOnceAndBecomesInvalid) {
    ManualQueue queue;
    int fired = 0;
    auto timer = queue.scheduleTimer(30s, false, 0s, [&] { ++fired; });
    // Stops just short of the deadline to show that the timer does not fire early.
    queue.advance(29.999s);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());
    queue.advance(100s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(ManualQueue, TimerKeepsFiringWhenItsOwnerDropsIt) {
    // The run loop keeps a scheduled timer; dropping the handle does not stop it.
    ManualQueue queue;
    int fired = 0;
    queue.scheduleTimer(1s, true, 0s, [&] { ++fired; });
    queue.advance(3s);
    EXPECT_EQ(fired, 3);
}

TEST(ManualQueue, HandlerThatInvalidatesItsTimerStopsRepeats) {
    ManualQueue queue;
    int fired = 0;
    std::shared_ptr<Timer> timer;
    // The handler captures the timer by reference because the variable is filled only after the
    // lambda has been made. Invalidating during the second firing must also prevent the third from
    // being scheduled, which the pending count of 0 confirms.
    timer = queue.scheduleTimer(1s, true, 0s, [&] {
        if (++fired == 2) {
            timer->invalidate();
        }
    });
    queue.advance(10s);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(ManualQueue, RunUntilIdleRunsOnlyWhatIsDueNow) {
    ManualQueue queue;
    std::vector<std::string> ran;
    queue.async(record(ran, "now"));
    queue.asyncAfter(1s, record(ran, "later"));
    EXPECT_EQ(queue.pendingCount(), 2u);
    queue.runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"now"});
    // Draining leaves the clock where it was, so the task due at 1 s is still pending.
    EXPECT_EQ(queue.now(), 0s);
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(ManualQueue, AsyncFromAnotherThreadWaitsForTheTestThread) {
    ManualQueue queue;
    std::thread::id ranOn;
    std::thread poster([&] { queue.async([&] { ranOn = std::this_thread::get_id(); }); });
    // Joining first makes sure the task has been posted before the count is read. The task itself
    // then runs inside runUntilIdle, on this thread.
    poster.join();
    EXPECT_EQ(queue.pendingCount(), 1u);
    queue.runUntilIdle();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ManualQueue, TimerOutlivingTheQueueIsHarmless) {
    std::shared_ptr<Timer> timer;
    {
        ManualQueue queue;
        timer = queue.scheduleTimer(1s, true, 0s, [] {});
    }
    // The handle must not reach for the destroyed queue, and it still has to report itself
    // invalid.
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
}

}  // namespace
}  // namespace norv
