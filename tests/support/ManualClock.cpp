/*
 * Computes the date as a base plus, once a queue is followed, the queue time passed since an
 * origin.
 */
#include "support/ManualClock.h"

namespace norv {

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    if (!queue_) {
        return base_;
    }
    // A base of 100 set at queue time 5 reads 103 at queue time 8.
    return {base_.timeIntervalSinceReferenceDate + (queue_->now() - queueOrigin_).count()};
}

void ManualClock::set(Date date) {
    std::lock_guard lock(mutex_);
    base_ = date;
    if (queue_) {
        queueOrigin_ = queue_->now();
    }
}

void ManualClock::advance(Seconds delta) {
    std::lock_guard lock(mutex_);
    base_.timeIntervalSinceReferenceDate += delta.count();
}

void ManualClock::follow(const MainQueue& queue) {
    std::lock_guard lock(mutex_);
    queue_ = &queue;
    queueOrigin_ = queue.now();
}

}  // namespace norv
