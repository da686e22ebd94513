// The update the feed offers: its version, archive name, digest and size, and the lowest
// operating-system version it runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/Bytes.h"
#include "platform/SystemInfo.h"
#include "update_core/UpdateVersion.h"

namespace norv {

struct UpdateInfo {
    // Whether the running operating system is at least the given version.
    using SystemVersionQuery = std::function<bool(const OperatingSystemVersion&)>;

    UpdateVersion version;
    std::string fileName;
    Bytes sha512;       // 64 bytes
    std::int64_t size;  // bytes
    std::optional<std::string> minimumSystemVersion;

    UpdateInfo(UpdateVersion version, std::string fileName, Bytes sha512, std::int64_t size,
               std::optional<std::string> minimumSystemVersion)
        : version(std::move(version)), fileName(std::move(fileName)), sha512(std::move(sha512)), size(size),
          minimumSystemVersion(std::move(minimumSystemVersion)) {}

    // True exactly when `than` (the running version) is lower than the offered version.
    bool isNewer(const UpdateVersion& than) const { return than < version; }

    // True without a minimum; otherwise what the query answers for the minimum's first three
    // numbers (missing ones are zero: "13" asks for 13.0.0).
    bool runsOnThisMac(const SystemVersionQuery& isOperatingSystemAtLeast) const;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace norv
