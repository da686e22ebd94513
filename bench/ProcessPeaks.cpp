#include "ProcessPeaks.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "BenchTools.h"

namespace norv::bench {

namespace fs = std::filesystem;

ProcessPeaks::ProcessPeaks(fs::path folder, Role role) : folder_(std::move(folder)), role_(std::move(role)) {
    thread_ = std::thread([this] {
        while (!stopping_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

ProcessPeaks::~ProcessPeaks() {
    stopping_ = true;
    thread_.join();
}

void ProcessPeaks::sample() {
    const std::string prefix = folder_.string() + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        const fs::path executable = fs::read_symlink(entry.path() / "exe", unreadable);
        if (unreadable || !executable.string().starts_with(prefix)) continue;
        const std::string role = role_(executable);
        if (role.empty()) continue;
        const long peak = highWaterKiB(static_cast<pid_t>(std::stol(name)));
        std::lock_guard lock(mutex_);
        peaks_[role] = std::max(peaks_[role], peak);
    }
}

std::map<std::string, long> ProcessPeaks::peaks() const {
    std::lock_guard lock(mutex_);
    return peaks_;
}

}  // namespace norv::bench
