// Starting a program with posix_spawn: chosen descriptors in the child, everything else of this
// process closed in it, signals at their defaults, optionally a session of its own and extra
// environment entries. The caller reaps the child.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "foundation/Expected.h"

namespace norv {

struct SpawnOptions {
    bool newSession = false;
    // Standard input, output and error of the child: a descriptor of this process (its own
    // number keeps this process's stream), or -1 for the null device.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // Further descriptors the child gets: (descriptor here, number in the child); numbers from 3.
    std::vector<std::pair<int, int>> descriptors;
    // "NAME=value" entries that replace or join this process's environment.
    std::vector<std::string> environment;
};

// The child's process identifier, or the error number when it could not start.
Expected<pid_t, int> spawnProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                  const SpawnOptions& options);

// Reaps the child; its exit status, or the signal number that ended it.
int waitForChild(pid_t child);

}  // namespace norv
