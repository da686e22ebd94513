// Steers the desktop's traffic into the tunnel's local inbounds through the desktop proxy
// setting (GSettings, org.gnome.system.proxy and its http, https and socks children) while the
// tunnel is up. Before the first change the previous values are saved, as GVariant texts, to a
// file; `restore` puts back exactly those values and removes the file. A provider that ended
// without restoring (a crash) leaves the file behind, and the next provider restores from it
// before anything else.
//
// Programs that read the desktop proxy setting (browsers, GIO and most desktop programs) are
// steered; programs that ignore it, and traffic that is not TCP through a proxy, are not.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Expected.h"

namespace norv {

class DesktopProxy {
public:
    explicit DesktopProxy(std::filesystem::path savedValuesFile) : savedValuesFile_(std::move(savedValuesFile)) {}

    // False when the desktop has no proxy setting to steer (its schemas are not installed).
    static bool available();

    // Saves the values in force (unless a saved file is already there: those are the user's own)
    // and points the desktop at the inbounds.
    Expected<void, std::string> apply(std::uint16_t httpPort, std::uint16_t socksPort, bool excludeLocalNetworks);
    // Puts back the saved values and reads them back; the saved file goes only once every value
    // reads as saved. Nothing when none are saved.
    Expected<void, std::string> restore();
    bool hasSavedValues() const;

private:
    std::filesystem::path savedValuesFile_;
};

}  // namespace norv
