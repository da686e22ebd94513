/*
 * Takes a download's bytes on the caller's thread, writes them to a new temporary file on a second
 * and hashes them on a third. `append` fills a block, `handOver` queues it, `writeBlocks` and
 * `hashBlocks` pass it on, and the free list brings it back for refilling. One mutex and one
 * condition variable guard the queues and flags, while the block being filled belongs to the
 * caller alone. `finish` comes last and joins both threads before it takes the digest.
 */
#include "adapters/linux/http/CurlDownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "adapters/linux/http/CurlErrors.h"

namespace norv {

Expected<std::unique_ptr<CurlDownloadFile>, PlatformError> CurlDownloadFile::create(
    const std::filesystem::path& folder) {
    std::string name = (folder / "download-XXXXXX").string();
    int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) return unexpected(CurlErrors::cannotCreateFile());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        ::unlink(name.c_str());
        return unexpected(CurlErrors::cannotCreateFile());
    }
    return std::unique_ptr<CurlDownloadFile>(
        new CurlDownloadFile(std::filesystem::path(name), descriptor, status.st_dev, status.st_ino));
}

CurlDownloadFile::CurlDownloadFile(std::filesystem::path path, int descriptor, dev_t device, ino_t inode)
    : path_(std::move(path)), descriptor_(descriptor), device_(device), inode_(inode) {}

CurlDownloadFile::~CurlDownloadFile() {
    {
        std::lock_guard lock(mutex_);
        // Unwritten blocks of a file that is going are not worth writing, nor hashing.
        toWrite_.clear();
        toHash_.clear();
    }
    stopThreads();
    if (descriptor_ >= 0) ::close(descriptor_);
    struct stat status {};
    // `lstat` does not follow a symbolic link, so a link put under the name fails the comparison
    // even when it points to this very file.
    if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

// A first call with 2.5 MiB fetches a block, queues two full ones and leaves 512 KiB in
// `current_`, which a later call or `finish` sends on.
bool CurlDownloadFile::append(std::span<const char> bytes) {
    while (!bytes.empty()) {
        if (!current_.bytes) {
            if (!handOver()) return false;
        }
        std::size_t taken = std::min(bytes.size(), blockSize - current_.size);
        std::memcpy(current_.bytes.get() + current_.size, bytes.data(), taken);
        current_.size += taken;
        bytes = bytes.subspan(taken);
        if (current_.size == blockSize && !handOver()) return false;
    }
    return true;
}

bool CurlDownloadFile::handOver() {
    std::unique_lock lock(mutex_);
    if (failed_ || descriptor_ < 0) return false;
    if (current_.bytes && current_.size > 0) queueForWriting(std::move(current_));
    current_ = Block{};
    // A block is made only when none is free; a download below 1 MiB makes just one.
    if (free_.empty() && blocksMade_ < blocksInFlight) {
        ++blocksMade_;
        current_.bytes.reset(new char[blockSize]);
        return true;
    }
    changed_.wait(lock, [&] { return !free_.empty() || failed_; });
    if (failed_) return false;
    current_ = std::move(free_.back());
    free_.pop_back();
    current_.size = 0;
    return true;
}

void CurlDownloadFile::queueForWriting(Block block) {
    toWrite_.push_back(std::move(block));
    if (!writer_.joinable()) {
        writer_ = std::thread([this] { writeBlocks(); });
        hasher_ = std::thread([this] { hashBlocks(); });
    }
    changed_.notify_all();
}

void CurlDownloadFile::writeBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // `finishing_` ends the loop only once the queue is empty, so blocks queued before
        // `finish` are still written.
        changed_.wait(lock, [&] { return !toWrite_.empty() || finishing_; });
        if (toWrite_.empty()) break;
        Block block = std::move(toWrite_.front());
        toWrite_.pop_front();
        lock.unlock();
        bool written = writeAll(block.bytes.get(), block.size);
        lock.lock();
        if (written) {
            toHash_.push_back(std::move(block));
        } else {
            // The failed block skips the hasher and returns to the free list. Later blocks are
            // still written, but `failed_` is never cleared, so the file stays incomplete.
            failed_ = true;
            free_.push_back(std::move(block));
        }
        changed_.notify_all();
    }
    // Set after the last push to `toHash_`; set earlier, the hasher could find its queue empty and
    // leave while a block was still being written.
    writerDone_ = true;
    changed_.notify_all();
}

void CurlDownloadFile::hashBlocks() {
    // Hashes the blocks in the order written, each once it is on disk: the digest is of the
    // bytes the file holds, not of what arrived.
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !toHash_.empty() || writerDone_; });
        if (toHash_.empty()) return;
        Block block = std::move(toHash_.front());
        toHash_.pop_front();
        lock.unlock();
        sha512_.update(ByteView(reinterpret_cast<const std::uint8_t*>(block.bytes.get()), block.size));
        hashedBytes_ += block.size;
        lock.lock();
        free_.push_back(std::move(block));
        changed_.notify_all();
    }
}

bool CurlDownloadFile::finish() {
    if (descriptor_ < 0) return false;
    if (current_.bytes && current_.size > 0) {
        std::lock_guard lock(mutex_);
        queueForWriting(std::move(current_));
    }
    current_ = Block{};
    // The hasher owns `sha512_` and `hashedBytes_` until it is joined. If nothing was queued, no
    // thread ran and both stand for zero bytes.
    stopThreads();
    bool failed;
    {
        std::lock_guard lock(mutex_);
        failed = failed_;
        free_.clear();
    }
    // The file as it stands after the last write; a size other than what was hashed means
    // someone else wrote to it, and then no digest is offered.
    struct stat status {};
    if (!failed && ::fstat(descriptor_, &status) == 0 &&
        static_cast<std::uint64_t>(status.st_size) == hashedBytes_) {
        digest_ = WrittenFileDigest::of(status, sha512_.finish());
    }
    bool closed = ::close(descriptor_) == 0;
    // Reset even when `close` fails, so neither the destructor nor a second `finish` closes a
    // number that may by then belong to another file.
    descriptor_ = -1;
    if (failed || !closed) digest_.reset();
    return !failed && closed;
}

void CurlDownloadFile::stopThreads() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
}

bool CurlDownloadFile::writeAll(const char* bytes, std::size_t count) {
    while (count > 0) {
        // `write` may take fewer bytes than asked, so the loop advances by what it took: 40 KiB
        // normally goes out as 16, 16 and 8 KiB.
        ssize_t written = ::write(descriptor_, bytes, std::min(count, writePieceSize));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace norv
