#include "adapters/linux/process/DigestWorkers.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "foundation/Digest.h"

namespace norv {
namespace {

// A group goes to the workers once it holds this many bytes or files.
constexpr std::size_t groupBytes = 4u << 20;
constexpr std::size_t groupFiles = 64;
// Groups waiting at most, so that the workers never fall far behind the writer.
constexpr std::size_t mostGroupsWaiting = 16;
// Left uninitialized, a buffer takes memory only for what the reads fill: a bundle is mostly
// small files.
constexpr std::size_t readSize = 1u << 20;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The change time also catches changes that leave size and modification time alone, such as a new
// mode or link count.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) &&
           sameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

DigestWorkers::DigestWorkers(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Thread creation failed; the workers already started carry on alone.
            break;
        }
    }
}

DigestWorkers::~DigestWorkers() {
    finish();
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void DigestWorkers::hash(int folder, std::string path, const struct stat& written, Done done) {
    fillingBytes_ += static_cast<std::size_t>(written.st_size);
    filling_.push_back(File{folder, std::move(path), written, std::move(done)});
    // Either limit suffices: 64 files of 1 KB make a group, and so does a single file of 5 MiB.
    if (!threads_.empty() && (fillingBytes_ >= groupBytes || filling_.size() >= groupFiles)) handOver();
}

void DigestWorkers::handOver() {
    if (filling_.empty()) return;
    {
        std::unique_lock lock(mutex_);
        // Blocks the producer while 16 groups are queued; groups already taken by workers do not
        // count.
        progress_.wait(lock, [&] { return groups_.size() < mostGroupsWaiting; });
        groups_.push_back(std::exchange(filling_, {}));
        // Counted under the same lock as the push, so a worker cannot lower the count before it
        // was raised.
        ++groupsBusy_;
    }
    fillingBytes_ = 0;
    wake_.notify_one();
}

void DigestWorkers::finish() {
    if (threads_.empty()) {
        std::unique_ptr<unsigned char[]> buffer;
        for (const File& file : filling_) process(file, buffer);
        filling_.clear();
        fillingBytes_ = 0;
        return;
    }
    // The last files come in a group of their own that one worker would hash alone while the
    // writer waits: shared out, each worker takes a part.
    Group last = std::exchange(filling_, {});
    const std::size_t parts = std::min(threads_.size(), last.size());
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t from = last.size() * part / parts;
        const std::size_t to = last.size() * (part + 1) / parts;
        filling_.assign(std::make_move_iterator(last.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(last.begin() + static_cast<std::ptrdiff_t>(to)));
        handOver();
    }
    fillingBytes_ = 0;
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return groupsBusy_ == 0; });
}

void DigestWorkers::process(const File& file, std::unique_ptr<unsigned char[]>& buffer) {
    const FileDescriptor descriptor(::openat(file.folder, file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat before {};
    if (!descriptor.valid() || ::fstat(descriptor.get(), &before) != 0 || !S_ISREG(before.st_mode) ||
        !sameFile(before, file.written)) {
        return;
    }
    if (!buffer) buffer.reset(new unsigned char[readSize]);
    Sha256 digest;
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), buffer.get(), readSize);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        digest.update(ByteView(buffer.get(), static_cast<std::size_t>(count)));
    }
    struct stat after {};
    if (::fstat(descriptor.get(), &after) != 0 || !sameFile(after, before)) return;
    if (file.done) file.done(after, hexLowercase(digest.finish()));
}

void DigestWorkers::run() {
    std::unique_ptr<unsigned char[]> buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !groups_.empty(); });
        if (groups_.empty()) return;
        Group group = std::move(groups_.front());
        groups_.pop_front();
        progress_.notify_all();  // room for another group
        lock.unlock();
        for (const File& file : group) process(file, buffer);
        group.clear();
        lock.lock();
        --groupsBusy_;
        progress_.notify_all();
    }
}

}  // namespace norv
