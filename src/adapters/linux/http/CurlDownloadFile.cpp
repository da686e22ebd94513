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
        // Unwritten blocks of a file that is going are not worth writing.
        toWrite_.clear();
    }
    stopWriter();
    if (descriptor_ >= 0) ::close(descriptor_);
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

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
    if (!writer_.joinable()) writer_ = std::thread([this] { writeBlocks(); });
    changed_.notify_all();
}

void CurlDownloadFile::writeBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !toWrite_.empty() || finishing_; });
        if (toWrite_.empty()) return;
        Block block = std::move(toWrite_.front());
        toWrite_.pop_front();
        lock.unlock();
        bool written = writeAll(block.bytes.get(), block.size);
        lock.lock();
        if (!written) failed_ = true;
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
    stopWriter();
    bool failed;
    {
        std::lock_guard lock(mutex_);
        failed = failed_;
        free_.clear();
    }
    bool closed = ::close(descriptor_) == 0;
    descriptor_ = -1;
    return !failed && closed;
}

void CurlDownloadFile::stopWriter() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
}

bool CurlDownloadFile::writeAll(const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(descriptor_, bytes, count);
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
