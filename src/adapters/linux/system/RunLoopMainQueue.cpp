/*
 * Runs queued tasks and timers on the thread that calls run, taking them from a deadline-ordered
 * set guarded by one mutex. Other threads insert entries and wake the loop through a condition
 * variable, and run sleeps until the first deadline or a wake-up. Tasks run with the mutex
 * released, so they may themselves queue work or call stop.
 */
#include "adapters/linux/system/RunLoopMainQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "platform/SteadyDeadlineQueue.h"

namespace norv {

namespace {

using SteadyClock = SteadyDeadlineQueue::Clock;
using TimePoint = SteadyDeadlineQueue::TimePoint;

}  // namespace

struct RunLoopMainQueue::State : DeadlineQueue<TimePoint> {
    std::condition_variable wake;
    bool stopRequested = false;

    // With the mutex held, after an insertion: the loop may be waiting for a later deadline.
    void wakeIfFirst(unsigned long long sequence) {
        // An entry that is not first changes nothing about how long the loop has to sleep, so it
        // needs no wake-up.
        if (entries.begin()->first.sequence == sequence) {
            wake.notify_one();
        }
    }
};

RunLoopMainQueue::RunLoopMainQueue() : state_(std::make_shared<State>()) {}

RunLoopMainQueue::~RunLoopMainQueue() {
    // scheduleTimer is handed the shared pointer, so the state can outlive the queue; it is
    // cleared here rather than left to its own destruction.
    state_->clear();
}

void RunLoopMainQueue::async(Task task) { SteadyDeadlineQueue::async(*state_, std::move(task)); }

void RunLoopMainQueue::asyncAfter(Seconds delay, Task task) {
    SteadyDeadlineQueue::asyncAfter(*state_, delay, std::move(task));
}

std::shared_ptr<Timer> RunLoopMainQueue::scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                                       Task handler) {
    return SteadyDeadlineQueue::scheduleTimer(state_, interval, repeats, tolerance, std::move(handler));
}

Seconds RunLoopMainQueue::now() const { return SteadyDeadlineQueue::now(); }

void RunLoopMainQueue::run() {
    auto& state = *state_;
    for (;;) {
        State::Entry entry;
        {
            std::unique_lock lock(state.mutex);
            for (;;) {
                // Checked before the entries, so a stop takes effect even while more tasks are
                // due. The flag is reset so that a later run starts afresh.
                if (state.stopRequested) {
                    state.stopRequested = false;
                    return;
                }
                if (state.entries.empty()) {
                    // A wake-up proves nothing by itself, since it can be spurious, so the loop
                    // checks everything again.
                    state.wake.wait(lock);
                    continue;
                }
                // A copy, because the wait below releases the mutex and the entry may be gone
                // before it returns.
                const TimePoint deadline = state.entries.begin()->first.deadline;
                if (deadline > SteadyClock::now()) {
                    state.wake.wait_until(lock, deadline);
                    continue;
                }
                entry = state.takeFirst();
                break;
            }
        }
        entry.run(SteadyClock::now());
    }
}

void RunLoopMainQueue::stop() {
    // Setting the flag under the mutex keeps it from slipping in between the loop's check and its
    // wait, where the notification would be lost.
    std::lock_guard lock(state_->mutex);
    state_->stopRequested = true;
    state_->wake.notify_all();
}

}  // namespace norv
