// The running program's bundle. Called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

class Bundle {
public:
    virtual ~Bundle() = default;
    // A text value of the bundle's Info.plist, none when missing or not text.
    virtual std::optional<std::string> infoString(std::string_view key) const = 0;
    virtual std::filesystem::path bundlePath() const = 0;       // ".../NORV.app"
    virtual std::filesystem::path executablePath() const = 0;   // ".../Contents/MacOS/NORV"
};

}  // namespace norv
