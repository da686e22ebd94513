// A wall clock that a test sets. It stands still unless set or advanced, or, once it follows a
// ManualQueue, moves with the queue's virtual time.
#pragma once

#include <mutex>

#include "platform/Clock.h"
#include "platform/MainQueue.h"

namespace norv {

class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date::fromUnix(1'700'000'000)) : base_(start) {}

    Date now() const override;

    void set(Date date);
    void advance(Seconds delta);
    // From now on the date moves with `queue.now()`; `queue` must outlive this clock.
    void follow(const MainQueue& queue);

private:
    mutable std::mutex mutex_;
    Date base_;
    const MainQueue* queue_ = nullptr;
    Seconds queueOrigin_{0};
};

}  // namespace norv
