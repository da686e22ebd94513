/*
 * Offers code-signing checks on bundle folders by joining a seal validator and a requirement
 * evaluator. Callers first make a code object and, if wanted, a requirement, then pass both to
 * checkValidity, which accepts only objects made by this class's create methods. The seal is
 * validated first, and its result is what the requirement is evaluated against.
 * copySigningInformation goes another way: it reads the seal directly and uses neither the
 * validator nor the evaluator.
 */
#include "adapters/linux/codesign/CmsCodeSigning.h"

#include <algorithm>
#include <thread>

#include "adapters/linux/system/BundleFolder.h"
#include "adapters/linux/codesign/CmsDetachedSignature.h"
#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealStatus.h"
#include "adapters/linux/codesign/SigningCertificate.h"

namespace norv {
namespace {

// The bundle folder is opened once, when the code object is made, and every later check reads
// below that open folder.
class SealedBundleCode final : public StaticCode {
public:
    explicit SealedBundleCode(BundleFolder folder) : folder_(std::move(folder)) {}
    const BundleFolder& folder() const { return folder_; }

private:
    BundleFolder folder_;
};

// Beyond a few threads, hashing waits on the disk rather than on the processor.
constexpr unsigned mostHashingThreads = 4;

}  // namespace

CmsCodeSigning::CmsCodeSigning(std::filesystem::path trustedRoots, std::filesystem::path notaryRoots,
                               unsigned hashingThreads, const RecordedDigests* recorded)
    : validator_(hashingThreads == 0 ? defaultHashingThreads() : hashingThreads, recorded),
      evaluator_(std::move(trustedRoots), std::move(notaryRoots)) {}

unsigned CmsCodeSigning::defaultHashingThreads() {
    // hardware_concurrency may return 0 when the number is unknown, which becomes 1 here; 2 stays
    // 2 and 16 becomes 4. A count given to the constructor is not capped this way.
    return std::clamp(std::thread::hardware_concurrency(), 1u, mostHashingThreads);
}

CodeSigning::StaticCodeResult CmsCodeSigning::createStaticCode(const std::filesystem::path& path, CodeSigningFlags) {
    auto folder = BundleFolder::open(path);
    // Only opening the folder is tried here. A bundle without a seal still gives a code object,
    // and checkValidity reports on it.
    if (!folder) return {CodeSigningStatus::staticCodeNotFound, nullptr};
    return {CodeSigningStatus::success, std::make_unique<SealedBundleCode>(std::move(*folder))};
}

CodeSigning::RequirementResult CmsCodeSigning::createRequirement(std::string_view text, CodeSigningFlags) {
    auto compiled = CompiledCodeRequirement::compile(text);
    if (!compiled) return {CodeSigningStatus::requirementInvalid, nullptr};
    return {CodeSigningStatus::success, std::make_unique<CompiledCodeRequirement>(std::move(*compiled))};
}

CodeSigning::ValidityResult CmsCodeSigning::checkValidity(const StaticCode& code, CodeSigningFlags flags,
                                                          const CodeRequirement* requirement) {
    const auto* bundle = dynamic_cast<const SealedBundleCode*>(&code);
    // The cast gives null both for no requirement and for one of a foreign type. The test below
    // tells them apart, so a foreign requirement is an error instead of being silently ignored.
    const auto* compiled = dynamic_cast<const CompiledCodeRequirement*>(requirement);
    if (bundle == nullptr || (requirement != nullptr && compiled == nullptr)) {
        return {CodeSigningStatus::internalError, "the code or requirement object was not made by this service"};
    }
    auto sealed = validator_.validate(bundle->folder(), (flags & CodeSigningFlag::checkNestedCode) != 0);
    if (!sealed) return {sealed.error().status, sealed.error().description};
    if (compiled != nullptr) {
        if (auto unmet = evaluator_.firstUnmetClause(*compiled, *sealed)) return {unmet->status, unmet->description};
    }
    return {CodeSigningStatus::success, std::nullopt};
}

CodeSigning::SigningInformationResult CmsCodeSigning::copySigningInformation(const StaticCode& code,
                                                                             CodeSigningFlags flags) {
    const auto* bundle = dynamic_cast<const SealedBundleCode*>(&code);
    if (bundle == nullptr) return {CodeSigningStatus::internalError, std::nullopt};
    // The information describes the seal as it reads; only a check says whether it holds.
    auto seal = CodeSeal::read(bundle->folder(), "");
    // A seal that is absent or unreadable is not an error here: the caller gets success with no
    // information.
    if (!seal || seal->empty()) return {CodeSigningStatus::success, std::nullopt};
    SigningInformation information;
    if (seal->manifest) {
        // A manifest that does not parse leaves the identifier unset, and the call still succeeds.
        if (auto manifest = CodeSealManifest::parse(*seal->manifest)) information.identifier = manifest->identifier();
        // The team identifier is filled in only on request and only if the signature verifies over
        // this manifest's bytes; otherwise it stays unset.
        if (seal->signature && (flags & CodeSigningFlag::signingInformation) != 0) {
            if (auto signer = CmsDetachedSignature::verify(*seal->signature, *seal->manifest)) {
                information.teamIdentifier = SigningCertificate::organizationalUnit(signer->certificate.get());
            }
        }
    }
    return {CodeSigningStatus::success, std::move(information)};
}

std::optional<std::string> CmsCodeSigning::errorMessage(OSStatus status) { return CodeSealStatus::message(status); }

}  // namespace norv
