/*
 * Collects log lines in a vector behind one mutex. Readers get copies made under the lock, so a
 * result stays valid while other threads go on logging.
 */
#include "support/CapturingLog.h"

namespace norv {

void CapturingLog::line(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> CapturingLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> CapturingLog::linesStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
        // A line shorter than the prefix simply compares unequal, and an empty prefix matches
        // every line.
        if (std::string_view(line).substr(0, prefix.size()) == prefix) {
            found.push_back(line);
        }
    }
    return found;
}

void CapturingLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace norv
