/*
 * Maps a process to its executable through the "exe" link, and an executable to its bundle by the
 * names of its parent folders. The second step looks only at the path, not at the disk.
 */
#include "adapters/linux/process/ProcessBundle.h"

#include <string>
#include <system_error>

namespace norv::ProcessBundle {

std::optional<std::filesystem::path> executableOf(ProcessIdentifier process, const std::filesystem::path& proc) {
    // Process numbers start at 1, so nothing lower is looked up.
    if (process < 1) return std::nullopt;
    std::error_code error;
    auto executable = std::filesystem::read_symlink(proc / std::to_string(process) / "exe", error);
    if (error || executable.empty() || !executable.is_absolute()) return std::nullopt;
    // The kernel marks an executable that is no longer at its path.
    static constexpr std::string_view deleted = " (deleted)";
    const std::string text = executable.string();
    if (text.size() >= deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
        return std::nullopt;
    }
    return executable;
}

// For "/opt/A.app/Contents/MacOS/A" the result is "/opt/A.app". "/Contents/MacOS/A" gives none,
// because the root folder has no name to serve as a bundle.
std::optional<std::filesystem::path> bundleOfExecutable(const std::filesystem::path& executable) {
    const auto macOS = executable.parent_path();
    const auto contents = macOS.parent_path();
    if (executable.filename().empty() || macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
        contents.parent_path().filename().empty()) {
        return std::nullopt;
    }
    return contents.parent_path();
}

}  // namespace norv::ProcessBundle
