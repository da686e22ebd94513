// Processes of this user: this process's identifier, the signal-0 probe of another process,
// and starting a program detached in a session of its own.
//
// Threading: may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Expected.h"

namespace norv {

using ProcessIdentifier = std::int32_t;

enum class ProcessProbe {
    running,        // the probe succeeded
    noSuchProcess,  // it failed with ESRCH
    unknown,        // it failed otherwise (no permission, among others)
};

class Processes {
public:
    virtual ~Processes() = default;

    virtual ProcessIdentifier currentProcessIdentifier() const = 0;
    // Sends signal 0 to the process: nothing is delivered, only whether it exists is learnt.
    virtual ProcessProbe probe(ProcessIdentifier process) const = 0;
    // Starts `executable` with the argument vector `arguments` (the executable's path first) and
    // this process's environment, in a new session, with no descriptor of this process open in
    // it. The new process's identifier, or the system's error number when it could not start.
    virtual Expected<ProcessIdentifier, int> spawnDetached(const std::filesystem::path& executable,
                                                           const std::vector<std::string>& arguments) = 0;
};

}  // namespace norv
