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
// A bundle's digests are all held at once while it is checked, so each is kept as its bytes.
//
// Threading: all members may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "adapters/linux/codesign/FileState.h"

namespace norv {

class RecordedDigests {
public:
    using Now = timespec (*)();
    // `now` reads the clock the kernel stamps file times with; tests give their own.
    explicit RecordedDigests(Now now = coarseRealTime) : now_(now) {}
    static timespec coarseRealTime();

    // Records the digest (in lowercase hex) of the file whose state `status` gives, replacing
    // what an earlier file of the same inode left. A text that is no SHA-256 in lowercase hex is
    // not recorded.
    void record(const struct stat& status, std::string_view sha256);
    void record(const FileState& state, const Sha256Digest& sha256);
    // The recorded digest, in lowercase hex, when the file whose state `status` gives is
    // unchanged since.
    std::optional<std::string> digestOf(const struct stat& status) const;
    std::optional<Sha256Digest> digestOf(const FileState& state) const;
    // Makes the digests recorded so far usable for files last changed before now.
    void settle();
    void clear();

    // The bytes of a SHA-256 in lowercase hex, or none for any other text.
    static std::optional<Sha256Digest> fromHex(std::string_view hex);
    static std::string toHex(const Sha256Digest& digest);

private:
    static constexpr std::int64_t unsettled = INT64_MIN;
    struct Recorded {
        off_t size;
        std::int64_t modified;
        std::int64_t changed;
        std::int64_t settled;  // unsettled until settle()
        Sha256Digest sha256;
    };
    Now now_;
    mutable std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, Recorded> digests_;
};

}  // namespace norv
