// The application's tunnel configurations in its preferences: one property-list file holding an
// array of configurations, each with its identifier, description, flags and tunnel provider
// protocol settings, written atomically on every change.
//
// Threading: one caller at a time (the main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Expected.h"
#include "platform/NetworkExtension.h"

namespace norv {

struct StoredVPNConfiguration {
    std::string identifier;
    std::string localizedDescription;
    bool enabled = false;
    bool onDemandEnabled = false;
    // None when the stored protocol settings are not a tunnel provider's.
    std::optional<TunnelProviderProtocol> protocol;
};

class VPNPreferencesFile {
public:
    explicit VPNPreferencesFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_; }

    // A missing file holds no configuration; an unreadable one is an error, so that a save never
    // replaces what it could not read.
    Expected<std::vector<StoredVPNConfiguration>, std::string> load() const;
    Expected<void, std::string> store(const std::vector<StoredVPNConfiguration>& configurations) const;

private:
    std::filesystem::path file_;
};

}  // namespace norv
