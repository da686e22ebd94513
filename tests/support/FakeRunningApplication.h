// A running application listed by FakeWorkspace. `forceTerminate` records the call and, unless
// the test made the process stubborn, ends it: it leaves the workspace's list.
#pragma once

#include <atomic>
#include <functional>

#include "platform/Workspace.h"

namespace norv {

class FakeRunningApplication final : public RunningApplication {
public:
    FakeRunningApplication(std::string bundleIdentifier, std::optional<std::filesystem::path> bundleURL,
                           ProcessIdentifier processIdentifier, std::function<void(FakeRunningApplication&)> onEnd)
        : bundleIdentifier_(std::move(bundleIdentifier)), bundleURL_(std::move(bundleURL)),
          processIdentifier_(processIdentifier), onEnd_(std::move(onEnd)) {}

    std::optional<std::string> bundleIdentifier() const override { return bundleIdentifier_; }
    std::optional<std::filesystem::path> bundleURL() const override { return bundleURL_; }
    ProcessIdentifier processIdentifier() const override { return processIdentifier_; }
    bool forceTerminate() override {
        ++forceTerminateCount_;
        if (!stubborn_ && onEnd_) {
            onEnd_(*this);
        }
        return true;
    }

    int forceTerminateCount() const { return forceTerminateCount_; }
    // A stubborn process stays in the list after forceTerminate.
    void setStubborn(bool stubborn) { stubborn_ = stubborn; }

private:
    std::string bundleIdentifier_;
    std::optional<std::filesystem::path> bundleURL_;
    ProcessIdentifier processIdentifier_;
    std::function<void(FakeRunningApplication&)> onEnd_;
    std::atomic<int> forceTerminateCount_ = 0;
    std::atomic<bool> stubborn_ = false;
};

}  // namespace norv
