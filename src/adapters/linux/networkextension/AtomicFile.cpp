/*
 * Replaces a file's content in one step, leaving the target untouched until the rename and turning
 * a failure into a text with the path and the system's reason.
 */
#include "adapters/linux/networkextension/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norv::AtomicFile {

Expected<void, std::string> write(const std::filesystem::path& file, std::string_view content, mode_t mode) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code folderError;
    std::filesystem::create_directories(folder, folderError);
    if (folderError) return unexpected(folder.string() + ": " + folderError.message());
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp fills in the X's, so two writers at once get different files; staying in the
    // target's folder keeps the rename within one file system.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) return unexpected(folder.string() + ": " + std::strerror(errno));
    bool written = ::fchmod(descriptor, mode) == 0;
    // write may take fewer bytes than asked: of 10 bytes with 4 taken, offset becomes 4 and the
    // next call offers 6. Empty content skips the loop.
    for (std::size_t offset = 0; written && offset < content.size();) {
        const ssize_t count = ::write(descriptor, content.data() + offset, content.size() - offset);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) written = false;
        else offset += static_cast<std::size_t>(count);
    }
    if (written && ::fsync(descriptor) != 0) written = false;
    // Kept before close, which can overwrite errno.
    const int writeErrno = errno;
    if (::close(descriptor) != 0) written = false;
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = false;
    if (!written) {
        const std::string reason = std::strerror(writeErrno ? writeErrno : errno);
        ::unlink(temporary.c_str());
        return unexpected(file.string() + ": " + reason);
    }
    if (const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return {};
}

}  // namespace norv::AtomicFile
