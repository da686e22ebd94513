// A main queue on virtual time for tests. Time starts at 0 and moves only by `advance`.
//
// Tasks run only inside `runUntilIdle` and `advance`, on the thread that calls them (the test
// thread). `async` may be called from any thread: the task waits for the next of those calls.
// Tasks due at the same time run in the order they were scheduled. Timers fire exactly at
// their deadlines; their tolerance is recorded (see `timers`) but never used.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/MainQueue.h"

namespace norv {

class ManualQueue final : public MainQueue {
public:
    struct TimerInfo {
        Seconds interval{};
        bool repeats = false;
        Seconds tolerance{};
        Seconds nextFire{};
    };

    ManualQueue();
    ~ManualQueue() override;
    ManualQueue(const ManualQueue&) = delete;
    ManualQueue& operator=(const ManualQueue&) = delete;

    void async(Task task) override;
    void asyncAfter(Seconds delay, Task task) override;
    std::shared_ptr<Timer> scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                         Task handler) override;
    Seconds now() const override;

    // Runs every task that is due now, including tasks those tasks post for now.
    void runUntilIdle();
    // Moves time forward by `delta`, running everything that falls due on the way in deadline
    // order (a repeating timer fires once per period); ends with time at now + delta and the
    // tasks due then run.
    void advance(Seconds delta);
    // Scheduled tasks and timer firings not yet run, due now or later.
    std::size_t pendingCount() const;
    // The valid timers, in the order they were scheduled.
    std::vector<TimerInfo> timers() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norv
