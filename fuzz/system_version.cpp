// Arbitrary text as the system's version: the override variable's value and the os-release
// file. Reading gives a version or none, never a crash; a version reads back from its own text,
// and the VERSION_ID an os-release text gives reads as the same version as the override would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/linux/system/LinuxSystemInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using norv::LinuxSystemInfo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto version = LinuxSystemInfo::parseVersion(text)) {
        const std::string written = std::to_string(version->major) + "." + std::to_string(version->minor) +
                                    "." + std::to_string(version->patch);
        const auto again = LinuxSystemInfo::parseVersion(written);
        if (!again || again->major != version->major || again->minor != version->minor ||
            again->patch != version->patch)
            std::abort();
    }
    if (const auto id = LinuxSystemInfo::versionId(text)) {
        if (id->find('\n') != std::string::npos) std::abort();
        // The system's version is the os-release file's when no override is given.
        const auto fromId = LinuxSystemInfo::parseVersion(*id).value_or(norv::OperatingSystemVersion{});
        const LinuxSystemInfo fromOverride("/nonexistent", *id);
        if (fromOverride.operatingSystemVersion() != fromId) std::abort();
    }
    return 0;
}
