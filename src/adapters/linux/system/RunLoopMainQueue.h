// The main queue as a run loop of our own: the process entry calls `run()` on its main thread,
// and every task and timer runs there until `stop()`.
//
// Threading: `async`, `asyncAfter`, `scheduleTimer`, `now` and `stop` may be called from any
// thread; `run` only on the thread that is to be the main thread. Time is steady_clock's:
// monotonic, unaffected by changes of the wall clock. A timer never fires before its deadline;
// it may fire up to its tolerance later (this loop fires it as soon as it is due, and a busy
// loop may delay it beyond that). A repeating timer that fell behind skips the periods it
// missed instead of firing them in a burst.
#pragma once

#include <memory>

#include "platform/MainQueue.h"

namespace norv {

class RunLoopMainQueue final : public MainQueue {
public:
    RunLoopMainQueue();
    ~RunLoopMainQueue() override;
    RunLoopMainQueue(const RunLoopMainQueue&) = delete;
    RunLoopMainQueue& operator=(const RunLoopMainQueue&) = delete;

    void async(Task task) override;
    void asyncAfter(Seconds delay, Task task) override;
    std::shared_ptr<Timer> scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                         Task handler) override;
    Seconds now() const override;

    // Runs tasks as they fall due until `stop()`; returns after the task in progress. A stop
    // that comes before `run()` makes it return at once. Tasks not yet run stay queued for the
    // next `run()`.
    void run();
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norv
