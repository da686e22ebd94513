// The code-signing services over sealed bundles: a bundle's seal (see CodeSealManifest,
// CodeSeal) is checked with real cryptography, the signature with OpenSSL's CMS and the signer's
// chain against the deployment's trusted roots, so a bundle that someone else sealed, or changed
// after sealing, never passes as ours.
//
// Statuses follow the platform numbering the update checks map: 0 success, -67062 unsigned,
// -67050 requirement not met, -67052 requirement that does not compile, and for a bundle whose
// seal does not hold the codes of CodeSigningStatus and CodeSealStatus, with a description that
// names what was wrong. Calls may come from any thread; each object is used by one at a time.
#pragma once

#include <filesystem>

#include "adapters/linux/codesign/CodeRequirementEvaluator.h"
#include "adapters/linux/codesign/CodeSealValidator.h"
#include "platform/CodeSigning.h"

namespace norv {

class CmsCodeSigning final : public CodeSigning {
public:
    // trustedRoots and notaryRoots: PEM files of the anchors for signing chains and for notary
    // tickets (the deployment settings in the programs, files of their own in tests). Files are
    // hashed on up to hashingThreads threads; 0 picks a number for this machine. A file unchanged
    // since its digest was recorded in `recorded` (which outlives this object) is not read again.
    CmsCodeSigning(std::filesystem::path trustedRoots, std::filesystem::path notaryRoots, unsigned hashingThreads = 0,
                   const RecordedDigests* recorded = nullptr);

    StaticCodeResult createStaticCode(const std::filesystem::path& path, CodeSigningFlags flags) override;
    RequirementResult createRequirement(std::string_view text, CodeSigningFlags flags) override;
    ValidityResult checkValidity(const StaticCode& code, CodeSigningFlags flags,
                                 const CodeRequirement* requirement) override;
    SigningInformationResult copySigningInformation(const StaticCode& code, CodeSigningFlags flags) override;
    std::optional<std::string> errorMessage(OSStatus status) override;

    static unsigned defaultHashingThreads();

private:
    CodeSealValidator validator_;
    CodeRequirementEvaluator evaluator_;
};

}  // namespace norv
