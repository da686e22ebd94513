// Facts about the operating system. Called from any thread.
#pragma once

#include <compare>

namespace norv {

struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual OperatingSystemVersion operatingSystemVersion() const = 0;
    bool isOperatingSystemAtLeast(OperatingSystemVersion version) const {
        return operatingSystemVersion() >= version;
    }
};

}  // namespace norv
