// What tells one state of a regular file from another without reading it: device, inode, size,
// modification and change times. Held per file of a bundle while it is checked, so it keeps
// only these of what the kernel reports, the times as nanoseconds since the epoch.
#pragma once

#include <array>
#include <cstdint>

#include <sys/stat.h>

namespace norv {

// A SHA-256 digest as its 32 bytes.
using Sha256Digest = std::array<unsigned char, 32>;

struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds

    static std::int64_t nanoseconds(const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }
    static FileState of(const struct stat& status) {
        return {status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
    }

    friend bool operator==(const FileState&, const FileState&) = default;
};

}  // namespace norv
