// The application's tunnel configurations in its preferences: one property-list file holding an
// array of configurations, each with its identifier, description, flags and tunnel provider
// protocol settings, written atomically on every change.
//
// The file may hold more than this model does: configurations of other kinds, values of types a
// provider configuration cannot hold, items that are no configuration. A save or a removal
// rewrites only its own configuration's entry and keeps everything else as it was.
//
// Threading: one caller at a time (the main thread).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/system/PlistNode.h"
#include "foundation/Expected.h"
#include "platform/Log.h"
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
    // `log` hears where an unreadable file was kept.
    explicit VPNPreferencesFile(std::filesystem::path file, std::shared_ptr<Log> log = nullptr)
        : file_(std::move(file)), log_(std::move(log)) {}

    const std::filesystem::path& path() const { return file_; }

    // Every entry that is a dictionary with an identifier. A missing file holds none. A file
    // whose content is not a property list with an array at the top (empty, cut short,
    // corrupt) would stop every connect until mended by hand: it is moved aside to a name of its
    // own beside it, which the log tells, and read as holding none, so that the next save starts
    // a new file. A file that cannot be read at all is an error.
    Expected<std::vector<StoredVPNConfiguration>, std::string> load() const;
    // Writes the configuration over the keys it holds in its entry (found by identifier), or adds
    // an entry at the end. A protocol that reads back as the stored one is left as it is stored.
    Expected<void, std::string> save(const StoredVPNConfiguration& configuration) const;
    // Removes the entries with that identifier.
    Expected<void, std::string> remove(std::string_view identifier) const;

private:
    // The file's array, an empty one for a missing or unreadable file.
    Expected<PlistNode, std::string> readArray() const;
    // Moves the unreadable file to a free name beside it.
    Expected<void, std::string> keepAside(const std::string& problem) const;

    std::filesystem::path file_;
    std::shared_ptr<Log> log_;
};

}  // namespace norv
