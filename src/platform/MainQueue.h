// The application's main queue: the one thread that owns application state.
//
// Threading: `async` may be called from any thread; everything else is called on the main
// thread, and every task and timer handler runs on it. Tasks due at the same time run in the
// order they were scheduled.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace norv {

using Seconds = std::chrono::duration<double>;

class Timer {
public:
    virtual ~Timer() = default;
    // Stops the timer; a handler already running finishes, none runs afterwards.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

class MainQueue {
public:
    using Task = std::function<void()>;

    virtual ~MainQueue() = default;

    virtual void async(Task task) = 0;
    virtual void asyncAfter(Seconds delay, Task task) = 0;
    // A timer that fires after `interval` and, when it repeats, every `interval` after that.
    // `tolerance` is how late the system may fire it to save power.
    virtual std::shared_ptr<Timer> scheduleTimer(Seconds interval, bool repeats, Seconds tolerance,
                                                 Task handler) = 0;
    // Monotonic time since an arbitrary origin; never goes back.
    virtual Seconds now() const = 0;
};

}  // namespace norv
