// The machinery the real main queue and the virtual-time one share: tasks and timer firings
// ordered by deadline, those due at the same time in the order they were scheduled, and the
// timers that put themselves back in. `TimePoint` is the queue's clock reading (a steady_clock
// time point, or plain seconds for virtual time).
//
// Threading: everything that touches `entries` or a timer's state does so with `mutex` held,
// except `DeadlineTimer::fire`, which takes it itself and runs the handler outside it.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainQueue.h"

namespace norv {

// A repeating timer with a smaller interval would keep the queue from doing anything else.
inline constexpr Seconds minimumRepeatInterval{0.0001};

template <typename TimePoint>
class DeadlineTimer;

template <typename TimePoint>
struct DeadlineQueue {
    using Duration = decltype(TimePoint{} - TimePoint{});

    struct Key {
        TimePoint deadline;
        unsigned long long sequence;
        friend bool operator<(const Key& a, const Key& b) {
            return a.deadline < b.deadline || (a.deadline == b.deadline && a.sequence < b.sequence);
        }
    };
    struct Entry {
        MainQueue::Task task;                            // a plain task, or
        std::shared_ptr<DeadlineTimer<TimePoint>> timer;  // a timer's next firing

        // Without the mutex, after the entry was taken out of the queue.
        void run(TimePoint now) {
            if (timer) {
                timer->fire(now);
            } else if (task) {
                task();
            }
        }
    };

    mutable std::mutex mutex;
    std::map<Key, Entry> entries;
    unsigned long long nextSequence = 0;

    // With the mutex held.
    Key insert(TimePoint deadline, Entry entry) {
        Key key{deadline, nextSequence++};
        entries.emplace(key, std::move(entry));
        return key;
    }

    // With the mutex held; `entries` must not be empty.
    Entry takeFirst() {
        auto first = entries.begin();
        Entry entry = std::move(first->second);
        entries.erase(first);
        return entry;
    }

    // Drops every entry not yet run. They are destroyed outside the lock and while the queue
    // still exists: what the tasks captured may post to it as it goes.
    void clear() {
        std::map<Key, Entry> dropped;
        std::lock_guard lock(mutex);
        dropped.swap(entries);
        // `dropped` is destroyed after the lock is released (reverse order of declaration).
    }
};

template <typename TimePoint>
class DeadlineTimer final : public Timer, public std::enable_shared_from_this<DeadlineTimer<TimePoint>> {
public:
    using Queue = DeadlineQueue<TimePoint>;
    using Duration = typename Queue::Duration;

    DeadlineTimer(std::weak_ptr<Queue> queue, Seconds interval, bool repeats, Seconds tolerance,
                  MainQueue::Task handler)
        : queue_(std::move(queue)), interval_(interval), tolerance_(tolerance),
          period_(std::chrono::duration_cast<Duration>(
              std::max(interval, repeats ? minimumRepeatInterval : Seconds{0}))),
          repeats_(repeats), handler_(std::move(handler)) {}

    void invalidate() override {
        auto queue = queue_.lock();
        if (!queue) {
            valid_ = false;
            return;
        }
        std::lock_guard lock(queue->mutex);
        if (valid_ && scheduled_) {
            queue->entries.erase(key_);
        }
        scheduled_ = false;
        valid_ = false;
    }

    // A timer whose queue is gone can never fire again.
    bool isValid() const override {
        auto queue = queue_.lock();
        if (!queue) {
            return false;
        }
        std::lock_guard lock(queue->mutex);
        return valid_;
    }

    // With the mutex held: the first firing, which fixes the timer's place in `order()`.
    void startLocked(Queue& queue, TimePoint firstDeadline) {
        scheduleLocked(queue, firstDeadline);
        order_ = key_.sequence;
    }

    // Without the mutex, after the firing's entry was taken out of the queue. A repeating timer
    // that fell behind `now` skips the periods it missed instead of firing them in a burst.
    void fire(TimePoint now) {
        MainQueue::Task handler;
        {
            auto queue = queue_.lock();
            if (!queue) {
                return;
            }
            std::lock_guard lock(queue->mutex);
            scheduled_ = false;
            if (!valid_) {
                return;
            }
            if (repeats_) {
                TimePoint next = key_.deadline + period_;
                if (next <= now) {
                    const auto missed = static_cast<long long>((now - key_.deadline) / period_);
                    next = key_.deadline + period_ * (missed + 1);
                }
                scheduleLocked(*queue, next);
            } else {
                valid_ = false;
            }
            handler = handler_;
        }
        // A copy: the handler may invalidate this timer (and drop the original) while it runs.
        handler();
    }

    // The interval and tolerance as asked for; the time between firings is `period()`.
    Seconds interval() const { return interval_; }
    Seconds tolerance() const { return tolerance_; }
    Duration period() const { return period_; }
    bool repeats() const { return repeats_; }
    // Timers started earlier have a smaller order.
    unsigned long long order() const { return order_; }
    // With the mutex held.
    bool validLocked() const { return valid_; }
    TimePoint deadlineLocked() const { return key_.deadline; }

private:
    // With the mutex held.
    void scheduleLocked(Queue& queue, TimePoint deadline) {
        key_ = queue.insert(deadline, {{}, this->shared_from_this()});
        scheduled_ = true;
    }

    std::weak_ptr<Queue> queue_;
    Seconds interval_;
    Seconds tolerance_;
    Duration period_;
    bool repeats_;
    MainQueue::Task handler_;
    bool valid_ = true;
    bool scheduled_ = false;
    typename Queue::Key key_{};
    unsigned long long order_ = 0;
};

}  // namespace norv
