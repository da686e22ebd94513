// The top-level windows that appear on an X display, each stamped with the steady clock when the
// server reports its map, with the process that owns it (_NET_WM_PID): when a program's window
// came up, as a user sees it appear. One thread reads the display's events.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace norv::bench {

class WindowMaps {
public:
    using Clock = std::chrono::steady_clock;

    // Throws when the display does not open.
    explicit WindowMaps(const std::string& display);
    ~WindowMaps();
    WindowMaps(const WindowMaps&) = delete;
    WindowMaps& operator=(const WindowMaps&) = delete;

    // When the first window of `process` was mapped, waiting up to `limit` for it.
    std::optional<Clock::time_point> waitForWindowOf(pid_t process, std::chrono::milliseconds limit) const;

private:
    struct Mapped {
        Clock::time_point at;
        pid_t process;
    };
    void watch();
    pid_t processOf(unsigned long window) const;

    Display* display_ = nullptr;
    unsigned long pidAtom_ = 0;
    int stop_[2] = {-1, -1};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Mapped> mapped_;
    std::thread thread_;
};

}  // namespace norv::bench
