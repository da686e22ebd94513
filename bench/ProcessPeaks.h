// The peak resident size of every process started from one folder, by the role its executable
// names: sampled from /proc every 10 ms by a thread of its own while the object lives. The
// kernel's high-water mark only grows, so a sample shortly before a process ends holds nearly
// all of its peak.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace norv::bench {

class ProcessPeaks {
public:
    // The role of an executable, or "" for one not to follow.
    using Role = std::function<std::string(const std::filesystem::path& executable)>;

    ProcessPeaks(std::filesystem::path folder, Role role);
    ~ProcessPeaks();
    ProcessPeaks(const ProcessPeaks&) = delete;
    ProcessPeaks& operator=(const ProcessPeaks&) = delete;

    // The largest peak seen for each role, in KiB.
    std::map<std::string, long> peaks() const;

private:
    void sample();

    std::filesystem::path folder_;
    Role role_;
    mutable std::mutex mutex_;
    std::map<std::string, long> peaks_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace norv::bench
