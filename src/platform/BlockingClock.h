// Time for a thread that blocks: a monotonic now, sleeping, and a timed wait for a signal from
// another thread. Called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norv {

using Seconds = std::chrono::duration<double>;

// Set once by one thread, awaited by another.
class OneShotSignal {
public:
    void signal() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        condition_.notify_all();
    }
    bool isSignalled() const {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    // True once signalled; false when `timeout` of real time passed first.
    bool waitFor(Seconds timeout) {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, timeout, [this] { return signalled_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool signalled_ = false;
};

class BlockingClock {
public:
    virtual ~BlockingClock() = default;
    // Monotonic time since an arbitrary origin; never goes back.
    virtual Seconds now() const = 0;
    virtual void sleep(Seconds duration) = 0;
    // True once `signal` is set; false when `timeout` passed first.
    virtual bool wait(OneShotSignal& signal, Seconds timeout) = 0;
};

}  // namespace norv
