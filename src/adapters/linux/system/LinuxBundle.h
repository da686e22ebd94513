// The bundle the program runs from. The build lays the program out as
// <bundle>/Contents/MacOS/<executable> beside <bundle>/Contents/Info.plist; an executable
// outside that layout (a build folder) is its own bundle's folder, without Info.plist values.
//
// The Info.plist (XML or binary) is read once, at construction, and kept. Safe from any thread.
#pragma once

#include <filesystem>

#include "adapters/linux/system/PlistNode.h"
#include "platform/Bundle.h"

namespace norv {

class LinuxBundle final : public Bundle {
public:
    // The running program's bundle, found from /proc/self/exe.
    LinuxBundle();
    // The bundle at `bundlePath`; its executable is Contents/MacOS/ + the Info.plist's
    // "CFBundleExecutable", or the bundle's name without extension when that is missing.
    explicit LinuxBundle(std::filesystem::path bundlePath);
    // An executable and the bundle that holds it, as the running program finds them.
    static LinuxBundle forExecutable(const std::filesystem::path& executablePath);

    std::optional<std::string> infoString(std::string_view key) const override;
    std::filesystem::path bundlePath() const override { return bundlePath_; }
    std::filesystem::path executablePath() const override { return executablePath_; }

private:
    LinuxBundle(std::filesystem::path bundlePath, std::filesystem::path executablePath);
    void loadInfo();

    std::filesystem::path bundlePath_;
    std::filesystem::path executablePath_;
    PlistNode info_;
};

}  // namespace norv
