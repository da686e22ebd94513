/*
 * Starts programs as detached children, names this process and tests whether another one exists.
 * Nothing is kept between calls, and failures come back as values.
 */
#include "adapters/linux/process/LinuxProcesses.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "adapters/linux/process/ProcessSpawn.h"

namespace norv {

ProcessIdentifier LinuxProcesses::currentProcessIdentifier() const { return ::getpid(); }

ProcessProbe LinuxProcesses::probe(ProcessIdentifier process) const {
    // Signal 0 only runs the kernel's checks and delivers nothing.
    if (::kill(process, 0) == 0) return ProcessProbe::running;
    // Only ESRCH proves absence; EPERM, for one, means the process exists but may not be
    // signalled.
    return errno == ESRCH ? ProcessProbe::noSuchProcess : ProcessProbe::unknown;
}

Expected<ProcessIdentifier, int> LinuxProcesses::spawnDetached(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments) {
    SpawnOptions options;
    // In a session of its own the child is not hit by signals sent to this process's terminal
    // group.
    options.newSession = true;
    auto child = spawnProcess(executable, arguments, options);
    if (!child) return unexpected(child.error());
    return static_cast<ProcessIdentifier>(*child);
}

}  // namespace norv
