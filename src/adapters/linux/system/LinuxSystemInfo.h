// The operating-system version from os-release (VERSION_ID of /etc/os-release, else of
// /usr/lib/os-release), read once at construction.
//
// The setting NORV_OS_VERSION (an environment variable such as "15.0.0" or "14.2") replaces it:
// the update feed states the lowest system version an update needs in the other platform's
// numbering, so tests and trial installations set the version they want to be compared. A
// version that does not read as numbers gives 0.0.0. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SystemInfo.h"

namespace norv {

class LinuxSystemInfo final : public SystemInfo {
public:
    static constexpr std::string_view overrideVariable = "NORV_OS_VERSION";

    // From the process's environment and the system's os-release file.
    LinuxSystemInfo();
    // From `osRelease` unless `overrideVersion` is given.
    LinuxSystemInfo(const std::filesystem::path& osRelease, std::optional<std::string> overrideVersion);

    OperatingSystemVersion operatingSystemVersion() const override { return version_; }

    // "major[.minor[.patch]]", each part decimal digits; none otherwise.
    static std::optional<OperatingSystemVersion> parseVersion(std::string_view text);
    // The unquoted VERSION_ID of an os-release text; none when it has none.
    static std::optional<std::string> versionId(std::string_view osRelease);

private:
    OperatingSystemVersion version_;
};

}  // namespace norv
