/*
 * Walks an unpacked tree depth first and clears the forbidden mode bits. Each folder is opened
 * relative to its parent's descriptor, restricted, and only then entered. The first error stops
 * the whole walk and is passed up, leaving the items already visited changed.
 */
#include "adapters/linux/process/UnpackedModes.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"

namespace norv::UnpackedModes {
namespace {

// Bounds the recursion, which holds open descriptors at each level; the root's own listing is
// depth 0.
constexpr int maximumDepth = 256;

std::error_code lastError() { return {errno, std::generic_category()}; }

// `folder` is open; its own mode is restricted by the caller.
std::error_code restrictBelow(int folder, int depth) {
    if (depth > maximumDepth) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and
    // `folder` stays open for its owner.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        // Saved before close, which may change errno.
        const auto error = lastError();
        if (listing >= 0) ::close(listing);
        return error;
    }
    std::error_code error;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = lastError();
            break;
        }
        if (S_ISLNK(status.st_mode)) continue;  // a link's own mode means nothing
        if (S_ISDIR(status.st_mode)) {
            // O_NOFOLLOW makes the open fail if the name has become a link since it was examined.
            const FileDescriptor inner(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.valid()) {
                error = lastError();
                break;
            }
            // Only items with a forbidden bit are changed: 04775 becomes 0755, while 0644 is left
            // alone. The mask 07777 drops the file type, which is no part of a mode to set.
            if ((status.st_mode & forbidden) != 0 && ::fchmod(inner.get(), allowed(status.st_mode & 07777)) != 0) {
                error = lastError();
                break;
            }
            if ((error = restrictBelow(inner.get(), depth + 1))) break;
        } else if ((status.st_mode & forbidden) != 0 &&
                   ::fchmodat(folder, entry->d_name, allowed(status.st_mode & 07777), 0) != 0) {
            error = lastError();
            break;
        }
        errno = 0;
    }
    if (!error && errno != 0) error = lastError();
    ::closedir(directory);
    return error;
}

}  // namespace

std::error_code restrict(const std::filesystem::path& root) {
    // A root that is itself a symbolic link is refused rather than followed.
    const FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return lastError();
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return lastError();
    if ((status.st_mode & forbidden) != 0 && ::fchmod(folder.get(), allowed(status.st_mode & 07777)) != 0) {
        return lastError();
    }
    return restrictBelow(folder.get(), 0);
}

}  // namespace norv::UnpackedModes
