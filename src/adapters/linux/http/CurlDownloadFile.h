// The temporary file a download writes its body to. Incoming pieces are gathered into blocks of
// `blockSize`, each written in calls of at most `writePieceSize`. curl's pieces of a few KiB
// would cost far more calls than the copy; a whole block in one call makes the page cache take a
// folio of a mebibyte, which on a virtual machine whose host takes back free blocks of a few
// mebibytes (free page reporting) is mostly cut from such a block, and each of its pages then
// faults on the host when the kernel first clears it (40% of a 1 GiB download's time, measured).
// Folios of 16 KiB come from the small free fragments, which the guest keeps (at 64 KiB, one
// download in five still paid for it).
//
// A writer thread of the file's own writes the blocks and a hasher thread then feeds each written
// block into a SHA-512, so that receiving, writing and hashing overlap; at most `blocksInFlight`
// blocks exist, which bounds the memory a download uses whatever its size. Once finished, the
// file's digest lets a reader skip reading the file again (see WrittenFileDigest).
//
// The file is removed when the object goes, unless it was moved away: removal checks that the
// path still names the file this object made, so a file that took over the name is left alone.
//
// Threading: one thread at a time calls the members.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "foundation/Digest.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/WrittenFileDigest.h"

namespace norv {

class CurlDownloadFile {
public:
    static constexpr std::size_t blockSize = 1 << 20;
    static constexpr std::size_t blocksInFlight = 8;
    static constexpr std::size_t writePieceSize = 16 << 10;

    // A new, empty file readable by its owner only, in `folder`.
    static Expected<std::unique_ptr<CurlDownloadFile>, PlatformError> create(const std::filesystem::path& folder);

    ~CurlDownloadFile();
    CurlDownloadFile(const CurlDownloadFile&) = delete;
    CurlDownloadFile& operator=(const CurlDownloadFile&) = delete;

    // False once a write has failed; the file is incomplete then.
    bool append(std::span<const char> bytes);
    // Writes what is gathered and closes the file; false when any write failed.
    bool finish();

    const std::filesystem::path& path() const { return path_; }
    // After a successful `finish`: the file as written and the SHA-512 of its bytes.
    const std::optional<WrittenFileDigest>& digest() const { return digest_; }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    CurlDownloadFile(std::filesystem::path path, int descriptor, dev_t device, ino_t inode);
    // Hands the current block to the writer and takes a free one, waiting for one if need be.
    bool handOver();
    // With the mutex held.
    void queueForWriting(Block block);
    void writeBlocks();
    void hashBlocks();
    bool writeAll(const char* bytes, std::size_t count);
    void stopThreads();

    std::filesystem::path path_;
    int descriptor_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    Block current_;
    std::size_t blocksMade_ = 0;
    std::optional<WrittenFileDigest> digest_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> toWrite_;
    std::deque<Block> toHash_;
    std::vector<Block> free_;
    bool finishing_ = false;
    bool writerDone_ = false;
    bool failed_ = false;
    Sha512 sha512_;                // hasher thread only, until it has ended
    std::uint64_t hashedBytes_ = 0;  // likewise
    std::thread writer_;
    std::thread hasher_;
};

}  // namespace norv
