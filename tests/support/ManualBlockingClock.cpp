/*
 * Keeps virtual time that moves only when a caller sleeps or waits, running the scheduled events
 * in time order as the clock passes them.
 */
#include "support/ManualBlockingClock.h"

#include <utility>

namespace norv {

Seconds ManualBlockingClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualBlockingClock::sleep(Seconds duration) { advance(duration); }

bool ManualBlockingClock::wait(OneShotSignal& signal, Seconds timeout) {
    if (signal.isSignalled()) return true;
    advance(timeout);
    return signal.isSignalled();
}

void ManualBlockingClock::at(Seconds at, std::function<void()> event) {
    std::lock_guard lock(mutex_);
    events_.emplace(at, std::move(event));
}

void ManualBlockingClock::advance(Seconds duration) {
    std::unique_lock lock(mutex_);
    const Seconds target = now_ + duration;
    while (!events_.empty() && events_.begin()->first <= target) {
        auto next = events_.begin();
        if (next->first > now_) now_ = next->first;
        auto event = std::move(next->second);
        events_.erase(next);
        // Events run unlocked so that they can read the clock or schedule more; one added for a
        // time up to `target` still runs in this loop.
        lock.unlock();
        event();
        lock.lock();
    }
    now_ = target;
}

}  // namespace norv
