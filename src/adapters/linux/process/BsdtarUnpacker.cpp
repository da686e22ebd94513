/*
 * Runs the bsdtar tool as a child process, collects what it writes to standard error through a
 * pipe, and then tightens the modes of the unpacked tree. A tool that ran and failed is reported
 * through the status in the outcome; the error result is for a pipe, a start or a mode change that
 * failed.
 */
#include "adapters/linux/process/BsdtarUnpacker.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/process/UnpackedModes.h"

namespace norv {

Expected<ArchiveUnpacker::Outcome, PlatformError> BsdtarUnpacker::unpack(const std::filesystem::path& archive,
                                                                         const std::filesystem::path& into) {
    const auto failure = [](int code, const std::filesystem::path& subject) {
        return unexpected(PlatformError{"NSPOSIXErrorDomain", code,
                                        std::generic_category().message(code) + " (" + subject.string() + ")"});
    };
    int ends[2];
    // Close-on-exec keeps these two descriptors from leaking into other programs the process
    // starts.
    if (::pipe2(ends, O_CLOEXEC) != 0) return failure(errno, tool_);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    SpawnOptions options;
    options.standardError = writeEnd.get();
    // Owners, set-ID bits, ACLs and file flags are never taken from the archive (as root bsdtar
    // would restore them all); extended attributes are.
    const std::vector<std::string> arguments{tool_.string(), "-x", "--no-same-owner", "--no-same-permissions",
                                             "--xattrs", "-f", archive.string(), "-C", into.string()};
    const auto child = spawnProcess(tool_, arguments, options);
    // The parent's copy must be closed before reading: while it is open the pipe never reports its
    // end and the loop below would hang.
    writeEnd.reset();
    if (!child) return failure(child.error(), tool_);

    Outcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count > 0) {
            // An interrupted read matches neither branch and is simply tried again.
            outcome.errorOutput.insert(outcome.errorOutput.end(), buffer, buffer + count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit.
    outcome.status = waitForChild(*child);
    // What bsdtar leaves of the modes still depends on the umask.
    if (outcome.status == 0) {
        if (const auto error = UnpackedModes::restrict(into)) return failure(error.value(), into);
    }
    return outcome;
}

}  // namespace norv
