// The files of a bundle's seal in its Contents/_CodeSignature folder: the manifest, the detached
// signature of the manifest (absent for an ad-hoc seal) and the stapled notarization ticket.
// Nothing else belongs in that folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adapters/linux/system/BundleFolder.h"
#include "adapters/linux/codesign/CodeSealProblem.h"
#include "foundation/Bytes.h"
#include "foundation/Expected.h"

namespace norv {

struct CodeSeal {
    static constexpr std::string_view manifestName = "CodeManifest";
    static constexpr std::string_view signatureName = "CodeSignature";
    static constexpr std::string_view ticketName = "CodeTicket";

    std::optional<Bytes> manifest;
    std::optional<Bytes> signature;
    std::optional<Bytes> ticket;

    bool empty() const { return !manifest && !signature && !ticket; }

    static bool isSealFileName(std::string_view name) {
        return name == manifestName || name == signatureName || name == ticketName;
    }

    // The seal folder of the bundle at prefix ("" for the bundle folder itself, else a path
    // relative to it), joined for messages and lookups.
    static std::string folderOf(std::string_view bundlePrefix);

    // The seal of the bundle at bundlePrefix below folder. A missing file is absent; a file that
    // is a link, not a regular file, unreadable or too large is a problem.
    static Expected<CodeSeal, CodeSealProblem> read(const BundleFolder& folder, std::string_view bundlePrefix);
    // Whether read would find every file of the seal absent, told without reading any.
    static bool absent(const BundleFolder& folder, std::string_view bundlePrefix);
};

}  // namespace norv
