// Runs a JavaScript program in Node.js, for tests of the scripts the application hands to the
// page. The program and its inputs live in a temporary folder the test owns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace norv::NodeScript {

struct Run {
    int exitStatus = -1;
    std::string output;  // standard output and standard error together
};

// The Node.js program on the search path ("node", else "nodejs"); none when there is none.
std::optional<std::filesystem::path> executable();

// Runs `program` (a file) with the folder it lies in as its working folder.
Run run(const std::filesystem::path& node, const std::filesystem::path& program);

}  // namespace norv::NodeScript
