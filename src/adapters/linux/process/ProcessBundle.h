// Which bundle a process runs from: the executable behind /proc/<pid>/exe, and the bundle that
// holds an executable laid out as <bundle>/Contents/MacOS/<name>.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/Processes.h"

namespace norv::ProcessBundle {

// None when the process is gone, belongs to someone this process may not look at, or runs an
// executable that was deleted since it started.
std::optional<std::filesystem::path> executableOf(ProcessIdentifier process,
                                                  const std::filesystem::path& proc = "/proc");

// None for an executable outside that layout.
std::optional<std::filesystem::path> bundleOfExecutable(const std::filesystem::path& executable);

}  // namespace norv::ProcessBundle
