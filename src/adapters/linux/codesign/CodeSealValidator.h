// Checks that a bundle's seal holds: the signature matches the manifest, the manifest is well
// formed and keeps its links inside the bundle, the bundle holds exactly the sealed items with
// the sealed contents, and, when asked, every nested bundle (in Contents/XPCServices, PlugIns,
// Frameworks or Helpers) carries a seal that holds in the same way. It answers what a holding seal
// establishes; who signed and whether that is trusted is left to the requirement.
//
// The check is always strict: an item the manifest does not name, in the bundle or in its seal
// folder, makes the seal fail, and there is no per-architecture part to skip.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "adapters/linux/system/BundleFolder.h"
#include "adapters/linux/codesign/CmsDetachedSignature.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealProblem.h"
#include "adapters/linux/codesign/RecordedDigests.h"
#include "foundation/Expected.h"

namespace norv {

class CodeSealValidator {
public:
    struct Sealed {
        Bytes manifestBytes;
        std::string identifier;  // the manifest's signing identifier
        std::optional<Bytes> signature;                      // none for an ad-hoc seal
        std::optional<CmsDetachedSignature::Signer> signer;  // none for an ad-hoc seal
        std::optional<Bytes> ticket;
    };

    // Folders of a bundle whose sub-folders are bundles of their own.
    static constexpr std::string_view nestedCodeFolders[] = {"Contents/XPCServices", "Contents/PlugIns",
                                                             "Contents/Frameworks", "Contents/Helpers"};

    // Files unchanged since their digest was recorded in `recorded` (when given, and outliving
    // this object) are not read again.
    explicit CodeSealValidator(unsigned hashingThreads, const RecordedDigests* recorded = nullptr)
        : hashingThreads_(hashingThreads), recorded_(recorded) {}

    // `whileHashing`, when given, is handed the bundle's seal once everything but the contents of
    // files holds, while those are still being hashed: work that needs the seal alone overlaps
    // the reading. What it finds counts only when the contents hold too.
    Expected<Sealed, CodeSealProblem> validate(const BundleFolder& bundle, bool checkNestedCode,
                                               const std::function<void(const Sealed&)>& whileHashing = {}) const;

private:
    unsigned hashingThreads_;
    const RecordedDigests* recorded_;
};

}  // namespace norv
