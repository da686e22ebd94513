// The running processes whose executable lies inside a folder: what a test or benchmark started
// from its own temporary folders, and what those programs started in turn.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace norv {

struct StartedProgram {
    pid_t pid;
    std::filesystem::path executable;
};

inline std::vector<StartedProgram> programsStartedFrom(const std::filesystem::path& folder) {
    std::vector<StartedProgram> found;
    const std::string prefix = folder.string() + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        std::filesystem::path executable = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
        if (!unreadable && executable.string().starts_with(prefix))
            found.push_back({static_cast<pid_t>(std::stol(id)), std::move(executable)});
    }
    return found;
}

}  // namespace norv
