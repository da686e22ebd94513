#include "adapters/linux/system/RunLoopMainQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "platform/DeadlineQueue.h"

namespace norv {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using LoopTimer = DeadlineTimer<TimePoint>;

SteadyClock::duration toDuration(Seconds seconds) {
    return std::chrono::duration_cast<SteadyClock::duration>(std::max(seconds, Seconds{0}));
}

}  // namespace

struct RunLoopMainQueue::State : DeadlineQueue<TimePoint> {
    std::condition_variable wake;
    bool stopRequested = false;

    // With the mutex held, after an insertion: the loop may be waiting for a later deadline.
    void wakeIfFirst(unsigned long long sequence) {
        if (entries.begin()->first.sequence == sequence) {
            wake.notify_one();
        }
    }
    void insertAndWake(TimePoint deadline, Entry entry) {
        wakeIfFirst(insert(deadline, std::move(entry)).sequence);
    }
};

RunLoopMainQueue::RunLoopMainQueue() : state_(std::make_shared<State>()) {}

RunLoopMainQueue::~RunLoopMainQueue() {
    state_->clear();
}

void RunLoopMainQueue::async(Task task) {
    std::lock_guard lock(state_->mutex);
    state_->insertAndWake(SteadyClock::now(), {std::move(task), nullptr});
}

void RunLoopMainQueue::asyncAfter(Seconds delay, Task task) {
    std::lock_guard lock(state_->mutex);
    state_->insertAndWake(SteadyClock::now() + toDuration(delay), {std::move(task), nullptr});
}

std::shared_ptr<Timer> RunLoopMainQueue::scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                                       Task handler) {
    auto timer = std::make_shared<LoopTimer>(state_, interval, repeats, tolerance, std::move(handler));
    std::lock_guard lock(state_->mutex);
    timer->startLocked(*state_, SteadyClock::now() + timer->period());
    state_->wakeIfFirst(timer->order());
    return timer;
}

Seconds RunLoopMainQueue::now() const {
    return std::chrono::duration_cast<Seconds>(SteadyClock::now().time_since_epoch());
}

void RunLoopMainQueue::run() {
    auto& state = *state_;
    for (;;) {
        State::Entry entry;
        {
            std::unique_lock lock(state.mutex);
            for (;;) {
                if (state.stopRequested) {
                    state.stopRequested = false;
                    return;
                }
                if (state.entries.empty()) {
                    state.wake.wait(lock);
                    continue;
                }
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
    std::lock_guard lock(state_->mutex);
    state_->stopRequested = true;
    state_->wake.notify_all();
}

}  // namespace norv
