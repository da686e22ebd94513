/*
 * A sampling thread asks for the programs running from the folder and merges their high-water
 * marks by role, so processes of one role share an entry that outlives them.
 */
#include "ProcessPeaks.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "BenchTools.h"
#include "support/ProgramsStartedFrom.h"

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
    // Waits for the sample under way and its pause, since the thread uses this object's members.
    thread_.join();
}

void ProcessPeaks::sample() {
    for (const StartedProgram& program : programsStartedFrom(folder_)) {
        const std::string role = role_(program.executable);
        if (role.empty()) continue;
        const long peak = highWaterKiB(program.pid);
        std::lock_guard lock(mutex_);
        // A new role starts at 0; readings of 900 and then 700 leave 900.
        peaks_[role] = std::max(peaks_[role], peak);
    }
}

std::map<std::string, long> ProcessPeaks::peaks() const {
    std::lock_guard lock(mutex_);
    return peaks_;
}

}  // namespace norv::bench
