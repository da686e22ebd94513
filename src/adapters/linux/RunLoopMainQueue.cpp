/*
 * Runs posted tasks and timers one after another on the thread that calls run, ordered by
 * deadline. Immediate tasks, delayed tasks and timers share one map in State, guarded by its
 * mutex, and run sleeps until the first entry is due. A timer is an entry that points to a
 * LoopTimer, which puts itself back into the map when it repeats. User code runs with the mutex
 * released, so it may post, invalidate or stop.
 */
#include "adapters/linux/RunLoopMainQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace norv {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// A repeating timer with a smaller interval would keep the loop from doing anything else.
constexpr Seconds minimumRepeatInterval{0.0001};

SteadyClock::duration toDuration(Seconds seconds) {
    return std::chrono::duration_cast<SteadyClock::duration>(std::max(seconds, Seconds{0}));
}

class LoopTimer;

}  // namespace

struct RunLoopMainQueue::State {
    struct Key {
        TimePoint deadline;
        unsigned long long sequence;
        // Entries with equal deadlines run in the order they were inserted, as the sequence grows
        // with each insert. It also keeps keys unique, so emplace never meets a duplicate.
        friend bool operator<(const Key& a, const Key& b) {
            return a.deadline < b.deadline || (a.deadline == b.deadline && a.sequence < b.sequence);
        }
    };
    struct Entry {
        Task task;
        std::shared_ptr<LoopTimer> timer;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::map<Key, Entry> entries;
    unsigned long long nextSequence = 0;
    bool stopRequested = false;

    // With the mutex held.
    Key insert(TimePoint deadline, Entry entry) {
        Key key{deadline, nextSequence++};
        // The loop sleeps until the earliest deadline, so only an entry that comes before all
        // others has to wake it. With the first entry due at 10 s, one for 12 s wakes nobody and
        // one for 8 s does.
        const bool first = entries.empty() || key < entries.begin()->first;
        entries.emplace(key, std::move(entry));
        if (first) {
            wake.notify_one();
        }
        return key;
    }
};

namespace {

class LoopTimer final : public Timer, public std::enable_shared_from_this<LoopTimer> {
public:
    // The reference to the state is weak because map entries own their timers; a strong one would
    // form a cycle. It also lets a timer outlive its queue.
    LoopTimer(std::weak_ptr<RunLoopMainQueue::State> state, Seconds interval, bool repeats, MainQueue::Task handler)
        : state_(std::move(state)), interval_(toDuration(std::max(interval, repeats ? minimumRepeatInterval : Seconds{0}))),
          repeats_(repeats), handler_(std::move(handler)) {}

    void invalidate() override {
        auto state = state_.lock();
        if (!state) {
            valid_ = false;
            return;
        }
        std::lock_guard lock(state->mutex);
        // The loop may already have taken the entry out while scheduled_ is still true. The erase
        // then finds nothing, since keys are not reused, and fire sees valid_ false and skips the
        // handler.
        if (valid_ && scheduled_) {
            state->entries.erase(key_);
        }
        scheduled_ = false;
        valid_ = false;
    }

    bool isValid() const override {
        auto state = state_.lock();
        if (!state) {
            return false;
        }
        std::lock_guard lock(state->mutex);
        return valid_;
    }

    // With the mutex held.
    void scheduleLocked(RunLoopMainQueue::State& state, TimePoint deadline) {
        key_ = state.insert(deadline, {{}, shared_from_this()});
        scheduled_ = true;
    }

    void fire() {
        MainQueue::Task handler;
        {
            auto state = state_.lock();
            if (!state) {
                return;
            }
            std::lock_guard lock(state->mutex);
            scheduled_ = false;
            if (!valid_) {
                return;
            }
            if (repeats_) {
                // The next deadline counts from the previous one, not from now, so delays do not
                // add up. Missed turns are skipped rather than made up: with a deadline of 10 s,
                // an interval of 1 s and now at 13.5 s, missed is 3 and next is 14 s.
                TimePoint next = key_.deadline + interval_;
                const TimePoint now = SteadyClock::now();
                if (next <= now) {
                    const auto missed = (now - key_.deadline) / interval_;
                    next = key_.deadline + interval_ * (missed + 1);
                }
                // Scheduled before the handler runs, so a handler that invalidates its own timer
                // also removes this next turn.
                scheduleLocked(*state, next);
            } else {
                valid_ = false;
            }
            handler = handler_;
        }
        // Called from a copy and after the lock is gone: the mutex is not recursive, and a handler
        // that posts would block on it.
        handler();
    }

    SteadyClock::duration interval() const { return interval_; }

private:
    std::weak_ptr<RunLoopMainQueue::State> state_;
    SteadyClock::duration interval_;
    bool repeats_;
    MainQueue::Task handler_;
    bool valid_ = true;
    bool scheduled_ = false;
    RunLoopMainQueue::State::Key key_{};
};

}  // namespace

RunLoopMainQueue::RunLoopMainQueue() : state_(std::make_shared<State>()) {}

RunLoopMainQueue::~RunLoopMainQueue() {
    // Tasks never run are destroyed outside the lock: what they captured may post as it goes.
    std::map<State::Key, State::Entry> dropped;
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->entries);
    // `dropped` is destroyed after the lock is released (reverse order of declaration).
}

void RunLoopMainQueue::async(Task task) {
    std::lock_guard lock(state_->mutex);
    state_->insert(SteadyClock::now(), {std::move(task), nullptr});
}

void RunLoopMainQueue::asyncAfter(Seconds delay, Task task) {
    std::lock_guard lock(state_->mutex);
    state_->insert(SteadyClock::now() + toDuration(delay), {std::move(task), nullptr});
}

std::shared_ptr<Timer> RunLoopMainQueue::scheduleTimer(Seconds interval, bool repeats, Seconds /*tolerance*/,
                                                       Task handler) {
    // The timer must be owned by a shared_ptr before scheduleLocked calls shared_from_this, so the
    // constructor cannot schedule it. The map entry then keeps it alive even if the caller drops
    // the result.
    auto timer = std::make_shared<LoopTimer>(state_, interval, repeats, std::move(handler));
    std::lock_guard lock(state_->mutex);
    timer->scheduleLocked(*state_, SteadyClock::now() + timer->interval());
    return timer;
}

Seconds RunLoopMainQueue::now() const {
    return std::chrono::duration_cast<Seconds>(SteadyClock::now().time_since_epoch());
}

void RunLoopMainQueue::run() {
    auto& state = *state_;
    for (;;) {
        Task task;
        std::shared_ptr<LoopTimer> timer;
        {
            std::unique_lock lock(state.mutex);
            for (;;) {
                // Checked before the entries, so a stop wins over tasks already due, and these
                // stay queued. Clearing the flag lets run be called again; a stop made beforehand
                // ends the next run at once.
                if (state.stopRequested) {
                    state.stopRequested = false;
                    return;
                }
                if (state.entries.empty()) {
                    state.wake.wait(lock);
                    continue;
                }
                auto first = state.entries.begin();
                // A copy, because the wait below releases the mutex and the entry may be erased
                // meanwhile. After each wait everything is examined afresh, which also covers
                // spurious wakeups.
                const TimePoint deadline = first->first.deadline;
                if (deadline > SteadyClock::now()) {
                    state.wake.wait_until(lock, deadline);
                    continue;
                }
                task = std::move(first->second.task);
                timer = std::move(first->second.timer);
                state.entries.erase(first);
                break;
            }
        }
        if (timer) {
            timer->fire();
        } else if (task) {
            task();
        }
    }
}

void RunLoopMainQueue::stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopRequested = true;
    state_->wake.notify_all();
}

}  // namespace norv
