/*
 * Keeps file digests in a map keyed by device and inode, guarded by one mutex. A digest passes
 * through record, then settle, and only then can digestOf return it.
 */
#include "adapters/linux/codesign/RecordedDigests.h"

#include <time.h>

namespace norv {
namespace {

bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

void RecordedDigests::record(const struct stat& status, std::string sha256) {
    if (!S_ISREG(status.st_mode)) return;
    const std::lock_guard lock(mutex_);
    // The empty settling time makes a replaced entry wait for the next settle again.
    digests_[{status.st_dev, status.st_ino}] = Recorded{status.st_size, status.st_mtim, status.st_ctim, std::move(sha256), std::nullopt};
}

std::optional<std::string> RecordedDigests::digestOf(const struct stat& status) const {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto found = digests_.find({status.st_dev, status.st_ino});
    if (found == digests_.end()) return std::nullopt;
    const Recorded& recorded = found->second;
    // Changed at 100.004 and settled at 100.008 is usable; settled at 100.004 is not.
    if (recorded.size != status.st_size || !same(recorded.modified, status.st_mtim) ||
        !same(recorded.changed, status.st_ctim) || !recorded.settled || !before(recorded.changed, *recorded.settled)) {
        return std::nullopt;
    }
    return recorded.sha256;
}

timespec RecordedDigests::coarseRealTime() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void RecordedDigests::settle() {
    const timespec now = now_();
    const std::lock_guard lock(mutex_);
    for (auto& [key, recorded] : digests_) {
        // The first settling time stays. Moving it forward would make a digest usable although its
        // file may have changed again in the tick of the recording.
        if (!recorded.settled) recorded.settled = now;
    }
}

void RecordedDigests::clear() {
    const std::lock_guard lock(mutex_);
    digests_.clear();
}

}  // namespace norv
