// What every main queue whose loop runs on the steady clock does the same way: putting tasks and
// timers in its deadline queue and reading the time. A loop supplies its state, a
// `DeadlineQueue<SteadyDeadlineQueue::TimePoint>` with `wakeIfFirst(sequence)`, which is called
// with the mutex held after each insertion and wakes the loop when that entry came first.
//
// Threading: each call may come from any thread; it takes the state's mutex itself.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/DeadlineQueue.h"
#include "platform/MainQueue.h"

namespace norv::SteadyDeadlineQueue {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A delay as the clock counts it; a negative one is none.
inline Clock::duration toDuration(Seconds seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::max(seconds, Seconds{0}));
}

template <typename State>
void async(State& state, MainQueue::Task task) {
    std::lock_guard lock(state.mutex);
    state.wakeIfFirst(state.insert(Clock::now(), {std::move(task), nullptr}).sequence);
}

template <typename State>
void asyncAfter(State& state, Seconds delay, MainQueue::Task task) {
    std::lock_guard lock(state.mutex);
    state.wakeIfFirst(state.insert(Clock::now() + toDuration(delay), {std::move(task), nullptr}).sequence);
}

template <typename State>
std::shared_ptr<Timer> scheduleTimer(const std::shared_ptr<State>& state, Seconds interval, bool repeats,
                                     Seconds tolerance, MainQueue::Task handler) {
    auto timer = std::make_shared<DeadlineTimer<TimePoint>>(state, interval, repeats, tolerance, std::move(handler));
    std::lock_guard lock(state->mutex);
    timer->startLocked(*state, Clock::now() + timer->period());
    state->wakeIfFirst(timer->order());
    return timer;
}

inline Seconds now() { return std::chrono::duration_cast<Seconds>(Clock::now().time_since_epoch()); }

}  // namespace norv::SteadyDeadlineQueue
