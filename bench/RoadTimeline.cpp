/*
 * Turns inotify reports into one growing list of events that searches can wait on. The watcher
 * thread stamps each batch as it reads it, then either reads the new part of a log or records a
 * rename. The list is shared under the mutex, and each addition wakes the waiting searches; the
 * watch tables and log offsets are filled before the thread starts and then belong to it alone.
 */
#include "RoadTimeline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace norv::bench {

RoadTimeline::RoadTimeline(const std::vector<Watched>& logs, const std::vector<Watched>& folders) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "inotify");
    for (const Watched& log : logs) {
        const int watch = ::inotify_add_watch(inotify_, log.path.c_str(), IN_MODIFY);
        if (watch < 0) throw std::system_error(errno, std::generic_category(), log.path.string());
        std::error_code missing;
        // Taken after the watch is set: anything appended later raises an event. Measured the
        // other way round, a line written in between would wait for the next write to be seen.
        const auto size = std::filesystem::file_size(log.path, missing);
        logs_[watch] = Log{log.name, log.path, missing ? 0 : static_cast<std::size_t>(size), {}};
    }
    for (const Watched& folder : folders) {
        const int watch = ::inotify_add_watch(inotify_, folder.path.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
        if (watch < 0) throw std::system_error(errno, std::generic_category(), folder.path.string());
        folders_[watch] = folder.name;
    }
    thread_ = std::thread([this] { watch(); });
}

RoadTimeline::~RoadTimeline() {
    const char byte = 0;
    // A byte in the pipe ends the endless poll. The descriptors are closed only after the join, as
    // the thread still uses them.
    [[maybe_unused]] const ssize_t written = ::write(stop_[1], &byte, 1);
    thread_.join();
    for (const int descriptor : {inotify_, stop_[0], stop_[1]}) ::close(descriptor);
}

void RoadTimeline::watch() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        const Clock::time_point at = Clock::now();
        // The descriptor does not block, so a read with nothing to give goes back to the poll.
        if (got <= 0) continue;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: the fixed header is followed by len bytes of name, so the
            // next one starts after both.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (auto log = logs_.find(event->wd); log != logs_.end()) {
                readLog(log->second, at);
            } else if (auto folder = folders_.find(event->wd); folder != folders_.end() && event->len > 0) {
                const std::string what = (event->mask & IN_MOVED_TO) ? "moved to " : "moved from ";
                std::lock_guard lock(mutex_);
                events_.push_back({at, folder->second, what + event->name});
                changed_.notify_all();
            }
        }
    }
}

void RoadTimeline::readLog(Log& log, Clock::time_point at) {
    const int file = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char chunk[16 * 1024];
    for (;;) {
        // Reads from the offset to the end, whatever the number of reports; a second report for
        // text already taken finds nothing.
        const ssize_t got = ::pread(file, chunk, sizeof chunk, static_cast<off_t>(log.offset));
        if (got <= 0) break;
        log.offset += static_cast<std::size_t>(got);
        log.partial.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(file);
    std::lock_guard lock(mutex_);
    // Only whole lines become events. After "ab\ncd" the event is "ab", and "cd" stays in partial
    // until its newline arrives.
    for (std::size_t end; (end = log.partial.find('\n')) != std::string::npos;) {
        events_.push_back({at, log.name, log.partial.substr(0, end)});
        log.partial.erase(0, end + 1);
    }
    changed_.notify_all();
}

std::optional<RoadTimeline::Found> RoadTimeline::waitFor(std::string_view source, std::string_view text,
                                                         std::chrono::milliseconds limit, std::size_t from) const {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (std::size_t next = from;;) {
        for (; next < events_.size(); ++next) {
            const Event& event = events_[next];
            if (event.source == source && event.text.find(text) != std::string::npos) return Found{event.at, next};
        }
        // The position is kept across wake-ups, so no event is examined twice. On a timeout the
        // search gives up only if nothing was added meanwhile; otherwise it looks through the new
        // events first.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == events_.size()) return std::nullopt;
    }
}

std::vector<RoadTimeline::Event> RoadTimeline::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace norv::bench
