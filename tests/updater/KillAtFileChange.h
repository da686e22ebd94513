// Runs a program under ptrace and kills it (SIGKILL) as it enters its n-th call that changes the
// file system: creating, renaming, linking or removing an item, changing its mode, or opening a
// file to create or truncate it (not to append to it). Killed at the entry, the call itself never runs, so killing at
// 1, 2, 3, ... leaves the file system as it is after each of the program's changes in turn.
// Only the program's main thread is followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norv {

struct TracedRun {
    bool killed = false;  // false: the program ended before its n-th change
    int exitStatus = -1;  // when it ended by itself
    int changes = 0;      // the changes it entered
};

// None when the program cannot be started or traced here.
std::optional<TracedRun> runKillingAtChange(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment, int change);

}  // namespace norv
