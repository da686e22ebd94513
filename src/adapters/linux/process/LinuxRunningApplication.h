// A process that runs from an application bundle, as /proc shows it.
#pragma once

#include "platform/Workspace.h"

namespace norv {

class LinuxRunningApplication final : public RunningApplication {
public:
    LinuxRunningApplication(std::optional<std::string> bundleIdentifier, std::filesystem::path bundle,
                            ProcessIdentifier processIdentifier)
        : bundleIdentifier_(std::move(bundleIdentifier)), bundle_(std::move(bundle)),
          processIdentifier_(processIdentifier) {}

    std::optional<std::string> bundleIdentifier() const override { return bundleIdentifier_; }
    std::optional<std::filesystem::path> bundleURL() const override { return bundle_; }
    ProcessIdentifier processIdentifier() const override { return processIdentifier_; }
    // SIGKILL: the process cannot catch it or ask to stay.
    bool forceTerminate() override;

private:
    std::optional<std::string> bundleIdentifier_;
    std::filesystem::path bundle_;
    ProcessIdentifier processIdentifier_;
};

}  // namespace norv
