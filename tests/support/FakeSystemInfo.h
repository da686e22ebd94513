// An operating system whose version a test sets (default 15.0.0).
#pragma once

#include <mutex>

#include "platform/SystemInfo.h"

namespace norv {

// Holds one version that a test may replace while other threads read it. Getter and setter take
// the same mutex, so a reader gets the whole old version or the whole new one.
class FakeSystemInfo final : public SystemInfo {
public:
    explicit FakeSystemInfo(OperatingSystemVersion version = {15, 0, 0}) : version_(version) {}

    OperatingSystemVersion operatingSystemVersion() const override {
        std::lock_guard lock(mutex_);
        return version_;
    }
    void setOperatingSystemVersion(OperatingSystemVersion version) {
        std::lock_guard lock(mutex_);
        version_ = version;
    }

private:
    mutable std::mutex mutex_;
    OperatingSystemVersion version_;
};

}  // namespace norv
