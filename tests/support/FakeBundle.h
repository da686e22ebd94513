// A bundle whose Info.plist texts and paths a test sets. Defaults: "/Applications/NORV.app" and
// its executable, and no Info.plist values.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/Bundle.h"

namespace norv {

class FakeBundle final : public Bundle {
public:
    FakeBundle();
    explicit FakeBundle(std::filesystem::path bundlePath);

    std::optional<std::string> infoString(std::string_view key) const override;
    std::filesystem::path bundlePath() const override;
    std::filesystem::path executablePath() const override;

    void setInfoString(std::string_view key, std::string_view value);
    void removeInfoValue(std::string_view key);
    // Also moves the executable to <bundle>/Contents/MacOS/NORV.
    void setBundlePath(std::filesystem::path path);
    void setExecutablePath(std::filesystem::path path);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> info_;
    std::filesystem::path bundlePath_;
    std::filesystem::path executablePath_;
};

}  // namespace norv
