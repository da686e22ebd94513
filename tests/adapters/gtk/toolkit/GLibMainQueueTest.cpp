#include "adapters/gtk/toolkit/GLibMainQueue.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace norv {
namespace {

using namespace std::chrono_literals;

// Real time on a private GLib context, kept to a few milliseconds. Each test runs a GMainLoop
// that a far safety deadline stops, so a fault shows as a failure instead of a hang.
class GLibMainQueueTest : public testing::Test {
protected:
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::unique_ptr<GLibMainQueue> queue = std::make_unique<GLibMainQueue>(context);
    bool timedOut = false;

    GMainLoop* nested = nullptr;

    // A source of GLib's own, so that it fires even when the queue's source does not.
    void SetUp() override {
        g_main_context_push_thread_default(context);
        GSource* safety = g_timeout_source_new(10000);
        g_source_set_callback(safety, [](gpointer data) -> gboolean {
            auto* self = static_cast<GLibMainQueueTest*>(data);
            self->timedOut = true;
            if (self->nested) g_main_loop_quit(self->nested);
            self->stop();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
        g_source_attach(safety, context);
        g_source_unref(safety);
    }
    void TearDown() override {
        EXPECT_FALSE(timedOut) << "the loop was stopped by the safety deadline";
        queue.reset();
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
    void run() { g_main_loop_run(loop); }
    void stop() { g_main_loop_quit(loop); }
};

TEST_F(GLibMainQueueTest, TasksFromOtherThreadsWakeTheContextAndRunOnItsThreadInEachThreadsOrder) {
    constexpr int threads = 4;
    constexpr int tasksPerThread = 200;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<bool> offLoopThread = false;
    int ran = 0;
    const auto loopThread = std::this_thread::get_id();

    std::vector<std::thread> posters;
    // The posters start once the loop sleeps in poll, so each first task has to wake it.
    queue->asyncAfter(5ms, [&] {
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < tasksPerThread; ++i) {
                    queue->async([&, t, i] {
                        if (std::this_thread::get_id() != loopThread) offLoopThread = true;
                        seen[t].push_back(i);
                        if (++ran == threads * tasksPerThread) stop();
                    });
                }
            });
        }
    });
    run();
    for (auto& poster : posters) poster.join();
    EXPECT_FALSE(offLoopThread);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(tasksPerThread));
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
    }
}

TEST_F(GLibMainQueueTest, DelayedTasksRunInDeadlineOrderNeverEarlyAndEqualDeadlinesInOrder) {
    std::vector<std::pair<int, Seconds>> ran;
    const Seconds start = queue->now();
    queue->asyncAfter(12ms, [&] {
        ran.emplace_back(3, queue->now() - start);
        stop();
    });
    queue->asyncAfter(4ms, [&] { ran.emplace_back(1, queue->now() - start); });
    queue->asyncAfter(4ms, [&] { ran.emplace_back(2, queue->now() - start); });
    queue->async([&] { ran.emplace_back(0, queue->now() - start); });
    run();

    ASSERT_EQ(ran.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ran[i].first, i);
    EXPECT_GE(ran[1].second, 4ms);
    EXPECT_GE(ran[3].second, 12ms);
}

TEST_F(GLibMainQueueTest, ATaskThatPostsForNowDoesNotStarveTheContextsOtherSources) {
    // A task that keeps re-posting itself must let an idle source of GLib's own run.
    bool idleRan = false;
    std::function<void()> spin = [&] {
        if (!idleRan) queue->async(spin);
    };
    queue->async(spin);
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &idleRan, nullptr);
    // Higher than an idle's default so it competes with the queue, which runs at the default.
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_attach(idle, context);
    g_source_unref(idle);
    queue->asyncAfter(20ms, [&] { stop(); });
    run();
    EXPECT_TRUE(idleRan);
}

TEST_F(GLibMainQueueTest, RepeatingTimerFiresInsideANestedLoopAndStopsWhenInvalidated) {
    // A modal dialog or a tracked menu runs a nested loop inside one of our tasks; the timer
    // keeps firing there.
    std::vector<Seconds> firedAt;
    const Seconds start = queue->now();
    std::shared_ptr<Timer> timer;
    nested = g_main_loop_new(context, FALSE);
    timer = queue->scheduleTimer(3ms, true, 1ms, [&] {
        firedAt.push_back(queue->now() - start);
        if (firedAt.size() == 3) {
            timer->invalidate();
            g_main_loop_quit(nested);
        }
    });
    queue->async([&] { g_main_loop_run(nested); });
    queue->async([&] {
        // Long enough for a fourth firing, had the invalidation not held.
        queue->asyncAfter(10ms, [&] { stop(); });
    });
    run();
    g_main_loop_unref(std::exchange(nested, nullptr));

    ASSERT_EQ(firedAt.size(), 3u);
    for (std::size_t i = 0; i < firedAt.size(); ++i) {
        EXPECT_GE(firedAt[i], 3ms * static_cast<double>(i + 1)) << "firing " << i;
    }
    EXPECT_FALSE(timer->isValid());
}

TEST_F(GLibMainQueueTest, InvalidatedTimerNeverFiresAndOneShotEndsInvalid) {
    int cancelledFired = 0;
    int oneShotFired = 0;
    auto cancelled = queue->scheduleTimer(1ms, false, 0s, [&] { ++cancelledFired; });
    auto oneShot = queue->scheduleTimer(1ms, false, 0s, [&] { ++oneShotFired; });
    cancelled->invalidate();
    queue->asyncAfter(8ms, [&] { stop(); });
    run();

    EXPECT_EQ(cancelledFired, 0);
    EXPECT_EQ(oneShotFired, 1);
    EXPECT_FALSE(oneShot->isValid());
}

TEST(GLibMainQueue, DestroyedQueueDropsItsTasksAndItsTimersReportInvalid) {
    GMainContext* context = g_main_context_new();
    bool ran = false;
    std::shared_ptr<Timer> timer;
    {
        GLibMainQueue queue(context);
        queue.async([&] { ran = true; });
        timer = queue.scheduleTimer(1ms, true, 0s, [&] { ran = true; });
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_FALSE(ran);
    EXPECT_FALSE(timer->isValid());
    timer->invalidate();
    g_main_context_unref(context);
}

}  // namespace
}  // namespace norv
