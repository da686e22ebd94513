/*
 * Finds a Node.js program on the search path and runs a script with it through the shell,
 * collecting the exit status and all output. Both paths are quoted before they enter the command
 * line. Failures to start are reported in the result and not thrown.
 */
#include "NodeScript.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace norv::NodeScript {
namespace {

// Single quotes for the shell; the paths are the test's own temporary ones.
std::string quoted(const std::string& text) {
    // A single quote cannot be escaped inside single quotes, so it closes the text, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

}  // namespace

std::optional<std::filesystem::path> executable() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    std::vector<std::filesystem::path> candidates;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty()) candidates.push_back(folder);
    }
    // The name is the outer loop, so "node" in a late folder wins over "nodejs" in an early one.
    for (const char* name : {"node", "nodejs"}) {
        for (const auto& candidate : candidates) {
            const std::filesystem::path program = candidate / name;
            if (::access(program.c_str(), X_OK) == 0) return program;
        }
    }
    return std::nullopt;
}

Run run(const std::filesystem::path& node, const std::filesystem::path& program) {
    const std::string command = "cd " + quoted(program.parent_path().string()) + " && " + quoted(node.string()) + " " +
                                quoted(program.string()) + " 2>&1";
    Run result;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The result still holds its initial status of -1, which no normal exit can give.
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    // Reading to the end comes before this, as closing early could cut the program off while it
    // still writes. An abnormal end gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace norv::NodeScript
