/*
 * Exercises the main run loop with real time: tasks posted from other threads, delayed tasks,
 * timers, and stopping. Tests queue their work first or post it while the loop runs, then block in
 * run() until a task calls stop(), and check what was recorded afterwards. The fixture's deadline
 * shares that same queue, so a test must stop the loop itself well within 10 s.
 */
#include "adapters/linux/system/RunLoopMainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace norv {
namespace {

using namespace std::chrono_literals;

// Real time, kept to a few milliseconds. Every test arms a far deadline that stops the loop
// and fails, so a fault shows as a failure instead of a hang.
class RunLoopMainQueueTest : public testing::Test {
protected:
    RunLoopMainQueue queue;
    bool timedOut = false;

    void SetUp() override {
        queue.asyncAfter(10s, [this] {
            timedOut = true;
            queue.stop();
        });
    }
    void TearDown() override { EXPECT_FALSE(timedOut) << "the loop was stopped by the safety deadline"; }
};

TEST_F(RunLoopMainQueueTest, TasksFromOtherThreadsRunOnTheLoopThreadInEachThreadsOrder) {
    constexpr int threads = 4;
    constexpr int tasksPerThread = 200;
    std::vector<std::vector<int>> seen(threads);
    // Atomic because, if the check ever failed, the write would come from a thread other than the
    // loop's.
    std::atomic<bool> offLoopThread = false;
    int ran = 0;
    const auto loopThread = std::this_thread::get_id();

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < tasksPerThread; ++i) {
                queue.async([&, t, i] {
                    if (std::this_thread::get_id() != loopThread) {
                        offLoopThread = true;
                    }
                    // The list and the counter need no lock, since tasks are expected to run on
                    // the loop thread alone; the posters only post.
                    seen[t].push_back(i);
                    // The 800th task, 4 threads times 200, ends the run.
                    if (++ran == threads * tasksPerThread) {
                        queue.stop();
                    }
                });
            }
        });
    }
    // The loop starts while the posters may still be posting, so posting to a running loop is
    // covered too.
    queue.run();
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_FALSE(offLoopThread);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(tasksPerThread));
        // Order is promised only within one poster; tasks of different posters may interleave
        // freely.
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
    }
}

TEST_F(RunLoopMainQueueTest, DelayedTasksRunInDeadlineOrderAndNeverEarly) {
    std::vector<std::pair<int, Seconds>> ran;
    const Seconds start = queue.now();
    // Posted latest first, so the expected order 0, 1, 2 can only come from the deadlines, not
    // from the order of posting.
    queue.asyncAfter(12ms, [&] {
        ran.emplace_back(2, queue.now() - start);
        queue.stop();
    });
    queue.asyncAfter(4ms, [&] { ran.emplace_back(1, queue.now() - start); });
    queue.async([&] { ran.emplace_back(0, queue.now() - start); });
    queue.run();

    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].first, 0);
    EXPECT_EQ(ran[1].first, 1);
    EXPECT_EQ(ran[2].first, 2);
    // Only lower bounds are checked, because a busy machine may run a task late.
    EXPECT_GE(ran[1].second, 4ms);
    EXPECT_GE(ran[2].second, 12ms);
}

TEST_F(RunLoopMainQueueTest, RepeatingTimerFiresEachIntervalUntilInvalidated) {
    std::vector<Seconds> firedAt;
    const Seconds start = queue.now();
    // Declared before it is assigned because the callback uses it by reference; it is set before
    // run() can fire it.
    std::shared_ptr<Timer> timer;
    timer = queue.scheduleTimer(3ms, true, 1ms, [&] {
        firedAt.push_back(queue.now() - start);
        if (firedAt.size() == 3) {
            timer->invalidate();
            // Long enough for a fourth firing, had the invalidation not held.
            queue.asyncAfter(10ms, [&] { queue.stop(); });
        }
    });
    queue.run();

    ASSERT_EQ(firedAt.size(), 3u);
    for (std::size_t i = 0; i < firedAt.size(); ++i) {
        // The three firings may come no earlier than 3, 6 and 9 ms. The 1 ms tolerance may delay a
        // firing but not bring it forward.
        EXPECT_GE(firedAt[i], 3ms * static_cast<double>(i + 1)) << "firing " << i;
    }
    EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopMainQueueTest, InvalidatedTimerNeverFiresAndOneShotEndsInvalid) {
    int cancelledFired = 0;
    int oneShotFired = 0;
    auto cancelled = queue.scheduleTimer(1ms, false, 0s, [&] { ++cancelledFired; });
    auto oneShot = queue.scheduleTimer(1ms, false, 0s, [&] { ++oneShotFired; });
    cancelled->invalidate();
    // Both timers are due after 1 ms, so stopping at 8 ms leaves the cancelled one time to fire
    // wrongly.
    queue.asyncAfter(8ms, [&] { queue.stop(); });
    queue.run();

    EXPECT_EQ(cancelledFired, 0);
    EXPECT_EQ(oneShotFired, 1);
    EXPECT_FALSE(oneShot->isValid());
}

TEST_F(RunLoopMainQueueTest, StopBeforeRunReturnsAtOnceAndKeepsTasksForTheNextRun) {
    bool ran = false;
    // The early stop is remembered and used up by the first run, which returns without touching
    // the task; the second run then executes it.
    queue.stop();
    queue.async([&] {
        ran = true;
        queue.stop();
    });
    queue.run();
    EXPECT_FALSE(ran);
    queue.run();
    EXPECT_TRUE(ran);
}

TEST(RunLoopMainQueue, TimerOutlivingTheQueueIsHarmless) {
    std::shared_ptr<Timer> timer;
    {
        RunLoopMainQueue queue;
        timer = queue.scheduleTimer(1s, true, 0s, [] {});
    }
    // Destroying the queue has invalidated the timer, and invalidating it once more must do
    // nothing.
    EXPECT_FALSE(timer->isValid());
    timer->invalidate();
}

}  // namespace
}  // namespace norv
