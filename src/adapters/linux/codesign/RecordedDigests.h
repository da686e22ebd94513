// SHA-256 digests of files taken while they were written or sealed, each with the state of the
// file it was taken from: device, inode, size, modification and change times. A check may use a
// digest instead of reading the file again only while the file still has that state; any write,
// truncation, new link or change of mode since then moves its change time, which no caller can
// set back, so a file changed after recording is always read again.
//
// File times advance in clock ticks, so a change in the same tick as the recording would leave
// them as they were. A digest is therefore trusted only once `settle` has been called, and only
// for a file whose change time lies in a tick before the settling: any later change carries a
// change time at or after it.
//
// Threading: all members may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace norv {

class RecordedDigests {
public:
    using Now = timespec (*)();
    // `now` reads the clock the kernel stamps file times with; tests give their own.
    explicit RecordedDigests(Now now = coarseRealTime) : now_(now) {}
    static timespec coarseRealTime();

    // Records the lowercase hex digest of the file whose state `status` gives, replacing what an
    // earlier file of the same inode left.
    void record(const struct stat& status, std::string sha256);
    // The recorded digest when the file whose state `status` gives is unchanged since.
    std::optional<std::string> digestOf(const struct stat& status) const;
    // Makes the digests recorded so far usable for files last changed before now.
    void settle();
    void clear();

private:
    struct Recorded {
        off_t size;
        timespec modified;
        timespec changed;
        std::string sha256;
        std::optional<timespec> settled;
    };
    Now now_;
    mutable std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, Recorded> digests_;
};

}  // namespace norv
