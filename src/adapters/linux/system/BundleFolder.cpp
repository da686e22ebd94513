/*
 * Looks items up one name at a time from a folder descriptor held open, so moving or replacing the
 * folder's path after open does not change which folder is read. readFile gets its descriptor from
 * openItem and makes its checks on that descriptor rather than on a path, so the item checked is
 * the item read.
 */
#include "adapters/linux/system/BundleFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace norv {

Expected<BundleFolder, int> BundleFolder::open(const std::filesystem::path& path) {
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return unexpected(errno);
    return BundleFolder(path, std::move(folder));
}

Expected<FileDescriptor, int> BundleFolder::openItem(std::string_view relative, int flags) const {
    // The walk starts from a duplicate, so folder_ stays open and in place whatever happens to
    // current. For an empty path the loop is skipped and the duplicate itself is the result, with
    // flags unused.
    FileDescriptor current(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return unexpected(errno);
    std::size_t start = 0;
    while (start < relative.size()) {
        const auto slash = relative.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string name(relative.substr(start, last ? std::string_view::npos : slash - start));
        // ".." would climb out of the folder. An empty name comes from a leading or doubled slash,
        // as in "/a" or "a//b".
        if (name.empty() || name == "..") return unexpected(EINVAL);
        const int nameFlags =
            last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // O_NOFOLLOW guards only the last name of a path, so each name needs its own openat;
        // opening "a/b" in one call would still follow a link at "a".
        FileDescriptor next(::openat(current.get(), name.c_str(), nameFlags));
        if (!next.valid()) return unexpected(errno);
        current = std::move(next);
        if (last) break;
        start = slash + 1;
    }
    return current;
}

Expected<std::optional<Bytes>, std::string> BundleFolder::readFile(std::string_view relative,
                                                                   std::size_t maximumSize) const {
    const std::string name(relative);
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the
    // check for a regular file could refuse it.
    auto file = openItem(relative, O_RDONLY | O_NONBLOCK);
    if (!file) {
        // ENOTDIR means that a name on the way is not a folder, so nothing can lie below it.
        if (file.error() == ENOENT || file.error() == ENOTDIR) return std::optional<Bytes>();
        if (file.error() == ELOOP) return unexpected(name + " is a symbolic link, not a file");
        return unexpected(name + " cannot be opened: " + std::strerror(file.error()));
    }
    struct stat status {};
    if (::fstat(file->get(), &status) != 0) return unexpected(name + " cannot be read: " + std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return unexpected(name + " is not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) > maximumSize) {
        return unexpected(name + " is larger than " + std::to_string(maximumSize) + " bytes");
    }
    Bytes content;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t count = ::read(file->get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return unexpected(name + " cannot be read: " + std::strerror(errno));
        }
        if (count == 0) break;
        content.insert(content.end(), buffer, buffer + count);
        // The file may grow after fstat, so the limit is checked again on the bytes really read.
        // Exactly maximumSize bytes still pass.
        if (content.size() > maximumSize)
            return unexpected(name + " is larger than " + std::to_string(maximumSize) + " bytes");
    }
    return std::optional<Bytes>(std::move(content));
}

}  // namespace norv
