// What the update road does as it happens: the lines the programs append to their logs and the
// renames in the folders the road moves its files through, each stamped with the steady clock
// when the kernel reports it. One thread waits on inotify, so a line is stamped when the write
// that ends it is reported (to the watcher's wake-up, tens of microseconds), not at a poll.
//
// Renames that come in one burst may reach the watcher in one read and carry one stamp: a span
// between two of them is then a lower bound, good to the wake-up time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norv::bench {

class RoadTimeline {
public:
    using Clock = std::chrono::steady_clock;

    struct Event {
        Clock::time_point at;
        std::string source;  // the name the log or folder was given
        std::string text;    // a whole log line, or "moved to <name>" / "moved from <name>"
    };
    struct Found {
        Clock::time_point at;
        std::size_t index;  // in events(); a later search may start after it
    };
    struct Watched {
        std::string name;
        std::filesystem::path path;
    };

    // The logs must exist (empty or not: only what is appended from now on counts); the folders
    // too. Throws when inotify refuses one.
    RoadTimeline(const std::vector<Watched>& logs, const std::vector<Watched>& folders);
    ~RoadTimeline();
    RoadTimeline(const RoadTimeline&) = delete;
    RoadTimeline& operator=(const RoadTimeline&) = delete;

    // The first event of `source` from index `from` on whose text holds `text`, waiting up to
    // `limit` for it.
    std::optional<Found> waitFor(std::string_view source, std::string_view text, std::chrono::milliseconds limit,
                                 std::size_t from = 0) const;
    std::vector<Event> events() const;

private:
    struct Log {
        std::string name;
        std::filesystem::path path;
        std::size_t offset = 0;
        std::string partial;
    };
    void watch();
    void readLog(Log& log, Clock::time_point at);

    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    std::map<int, Log> logs_;            // by watch descriptor
    std::map<int, std::string> folders_;  // by watch descriptor
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::thread thread_;
};

}  // namespace norv::bench
