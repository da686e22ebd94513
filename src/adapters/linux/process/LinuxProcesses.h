// Processes over POSIX: getpid, kill with signal 0, and posix_spawn in a new session.
//
// The detached child gets the null device for its standard streams and no other descriptor of
// this process: it outlives this process, and a stream or socket left open in it would keep
// this process's peers waiting.
#pragma once

#include "platform/Processes.h"

namespace norv {

class LinuxProcesses final : public Processes {
public:
    ProcessIdentifier currentProcessIdentifier() const override;
    ProcessProbe probe(ProcessIdentifier process) const override;
    Expected<ProcessIdentifier, int> spawnDetached(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments) override;
};

}  // namespace norv
