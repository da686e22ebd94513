#include "adapters/linux/process/BsdtarUnpacker.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/process/ProcessSpawn.h"

namespace norv {

Expected<ArchiveUnpacker::Outcome, PlatformError> BsdtarUnpacker::unpack(const std::filesystem::path& archive,
                                                                         const std::filesystem::path& into) {
    const auto failure = [this](int code) {
        return unexpected(PlatformError{"NSPOSIXErrorDomain", code,
                                        std::generic_category().message(code) + " (" + tool_.string() + ")"});
    };
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return failure(errno);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    SpawnOptions options;
    options.standardError = writeEnd.get();
    const std::vector<std::string> arguments{tool_.string(), "-x", "-p", "--no-same-owner",
                                             "-f", archive.string(), "-C", into.string()};
    const auto child = spawnProcess(tool_, arguments, options);
    writeEnd.reset();
    if (!child) return failure(child.error());

    Outcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count > 0) {
            outcome.errorOutput.insert(outcome.errorOutput.end(), buffer, buffer + count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    outcome.status = waitForChild(*child);
    return outcome;
}

}  // namespace norv
