// The SHA-512 of a file's bytes taken as they were written, with what identifies that file as
// it stood after the last write: device, inode, size and modification time. A reader may use
// the digest in place of reading the file again only while all four still hold, which they no
// longer do once the file is replaced, copied, truncated, extended or written to.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include "foundation/Bytes.h"

namespace norv {

struct WrittenFileDigest {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    Bytes sha512;

    // The file as it stood after the last write, with the digest of the bytes written.
    static WrittenFileDigest of(const struct stat& status, Bytes sha512) {
        return {static_cast<std::uint64_t>(status.st_dev),      static_cast<std::uint64_t>(status.st_ino),
                static_cast<std::int64_t>(status.st_size),      static_cast<std::int64_t>(status.st_mtim.tv_sec),
                static_cast<std::int64_t>(status.st_mtim.tv_nsec), std::move(sha512)};
    }

    // Whether `status` describes that same file with nothing written since.
    bool describes(const struct stat& status) const {
        return device == static_cast<std::uint64_t>(status.st_dev) &&
               inode == static_cast<std::uint64_t>(status.st_ino) &&
               size == static_cast<std::int64_t>(status.st_size) &&
               modifiedSeconds == static_cast<std::int64_t>(status.st_mtim.tv_sec) &&
               modifiedNanoseconds == static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    }
};

}  // namespace norv
