// The two facts of an application bundle that an update is checked against, read from its
// "Contents/Info.plist" (XML or binary property list).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Bytes.h"
#include "update_core/UpdateVersion.h"

namespace norv {

struct BundleFacts {
    std::string identifier;     // CFBundleIdentifier
    std::string versionString;  // CFBundleShortVersionString

    // The version the text reads as, or none.
    std::optional<UpdateVersion> version() const { return UpdateVersion::parse(versionString); }

    // None for a missing or unreadable file, a list that does not parse, a top level that is
    // not a dictionary, or either key missing or not text. Never throws.
    static std::optional<BundleFacts> read(const std::filesystem::path& bundleAt);
    // The same rules over the bytes of an Info.plist.
    static std::optional<BundleFacts> fromInfoPlist(ByteView contents);

    friend bool operator==(const BundleFacts&, const BundleFacts&) = default;
};

}  // namespace norv
