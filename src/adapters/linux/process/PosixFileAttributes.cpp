/*
 * Answers access questions for the real user and group, as access(2) does, and removes an
 * attribute from a link itself, not its target.
 */
#include "adapters/linux/process/PosixFileAttributes.h"

#include <string>
#include <sys/xattr.h>
#include <unistd.h>

namespace norv {

bool PosixFileAttributes::isReadable(const std::filesystem::path& path) const { return ::access(path.c_str(), R_OK) == 0; }

bool PosixFileAttributes::isWritable(const std::filesystem::path& path) const { return ::access(path.c_str(), W_OK) == 0; }

bool PosixFileAttributes::removeExtendedAttribute(const std::filesystem::path& path, std::string_view name) {
    // The copy supplies the terminating null a view may lack.
    return ::lremovexattr(path.c_str(), std::string(name).c_str()) == 0;
}

}  // namespace norv
