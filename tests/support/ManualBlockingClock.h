// Blocking time that is virtual: sleeping and timed waits return at once, moving the clock on
// by what they would have waited. Events a test schedules at a virtual time run on the way, on
// the sleeping thread, so a wait sees the world change in the order the test laid out.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/BlockingClock.h"

namespace norv {

class ManualBlockingClock final : public BlockingClock {
public:
    Seconds now() const override;
    void sleep(Seconds duration) override;
    // True at once when signalled; otherwise the whole timeout passes (running what falls due)
    // and the answer is whether one of those events signalled it.
    bool wait(OneShotSignal& signal, Seconds timeout) override;

    // Runs `event` once the clock reaches `at`; events at the same time run in the order given.
    void at(Seconds at, std::function<void()> event);
    // Everything slept and waited so far.
    Seconds elapsed() const { return now(); }

private:
    void advance(Seconds duration);

    mutable std::mutex mutex_;
    Seconds now_{0};
    std::multimap<Seconds, std::function<void()>> events_;
};

}  // namespace norv
