/*
 * Creates a uniquely named file, fills it through a memory block and removes it on destruction.
 * Callers use append as often as needed, then finish once. Both send bytes through writeAll, whose
 * first failure is remembered and makes later calls to either return false. Without finish, bytes
 * still in the block are dropped, because the destructor only closes the descriptor.
 */
#include "adapters/linux/CurlDownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/linux/CurlErrors.h"

namespace norv {

Expected<std::unique_ptr<CurlDownloadFile>, PlatformError> CurlDownloadFile::create(
    const std::filesystem::path& folder) {
    std::string pattern = (folder / "download-XXXXXX").string();
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) return unexpected(CurlErrors::cannotCreateFile());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        ::unlink(name.data());
        return unexpected(CurlErrors::cannotCreateFile());
    }
    return std::unique_ptr<CurlDownloadFile>(
        new CurlDownloadFile(std::filesystem::path(name.data()), descriptor, status.st_dev, status.st_ino));
}

CurlDownloadFile::CurlDownloadFile(std::filesystem::path path, int descriptor, dev_t device, ino_t inode)
    : path_(std::move(path)), descriptor_(descriptor), device_(device), inode_(inode),
      block_(new char[blockSize]) {}

CurlDownloadFile::~CurlDownloadFile() {
    close();
    struct stat status {};
    // lstat examines the name itself, so a symbolic link put there is compared by its own inode
    // and stays.
    if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

bool CurlDownloadFile::append(std::span<const char> bytes) {
    if (failed_ || descriptor_ < 0) return false;
    while (!bytes.empty()) {
        // Allowed only with an empty block, or these bytes would overtake gathered ones. For
        // 2,500,000 bytes, whole is 2,097,152 and the other 402,848 are copied below.
        if (filled_ == 0 && bytes.size() >= blockSize) {
            // A piece of a whole block or more goes out directly, without the copy.
            std::size_t whole = bytes.size() - bytes.size() % blockSize;
            if (!writeAll(bytes.data(), whole)) return false;
            bytes = bytes.subspan(whole);
            continue;
        }
        std::size_t taken = std::min(bytes.size(), blockSize - filled_);
        std::memcpy(block_.get() + filled_, bytes.data(), taken);
        filled_ += taken;
        bytes = bytes.subspan(taken);
        if (filled_ == blockSize) {
            if (!writeAll(block_.get(), filled_)) return false;
            filled_ = 0;
        }
    }
    return true;
}

bool CurlDownloadFile::finish() {
    if (failed_ || descriptor_ < 0) return false;
    bool written = writeAll(block_.get(), filled_);
    filled_ = 0;
    bool closed = ::close(descriptor_) == 0;
    // Linux releases the descriptor even when close reports an error, so it must not be closed
    // again.
    descriptor_ = -1;
    block_.reset();
    return written && closed;
}

bool CurlDownloadFile::writeAll(const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(descriptor_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        // write may take fewer bytes than asked; the loop continues with the rest.
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void CurlDownloadFile::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace norv
