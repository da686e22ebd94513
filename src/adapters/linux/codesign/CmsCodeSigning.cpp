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
//
// The signing information of a seal that a check found holding is kept with the code: asked for
// it next, as a check's caller does, the seal is read again but, while its bytes are those
// checked, neither parsed nor verified a second time, which gives the same answer.
class SealedBundleCode final : public StaticCode {
public:
    struct HoldingSeal {
        Bytes manifest;
        std::optional<Bytes> signature;
        std::string identifier;
        std::optional<std::string> team;
    };

    explicit SealedBundleCode(BundleFolder folder) : folder_(std::move(folder)) {}
    const BundleFolder& folder() const { return folder_; }
    const std::optional<HoldingSeal>& holdingSeal() const { return holding_; }
    void keepHoldingSeal(HoldingSeal seal) const { holding_ = std::move(seal); }

private:
    BundleFolder folder_;
    mutable std::optional<HoldingSeal> holding_;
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
    const auto* compiled = dynamic_cast<const CompiledCodeRequirement*>(requirement);
    if (bundle == nullptr || (requirement != nullptr && compiled == nullptr)) {
        return {CodeSigningStatus::internalError, "the code or requirement object was not made by this service"};
    }
    // The requirement needs the seal, not the files' contents: it is evaluated while they are
    // read, and its verdict counts once they hold.
    std::optional<CodeSealProblem> unmet;
    auto sealed = validator_.validate(bundle->folder(), (flags & CodeSigningFlag::checkNestedCode) != 0,
                                      [&](const CodeSealValidator::Sealed& holding) {
                                          if (compiled != nullptr) unmet = evaluator_.firstUnmetClause(*compiled, holding);
                                      });
    if (!sealed) return {sealed.error().status, sealed.error().description};
    bundle->keepHoldingSeal({std::move(sealed->manifestBytes), std::move(sealed->signature),
                             std::move(sealed->identifier),
                             sealed->signer ? SigningCertificate::organizationalUnit(sealed->signer->certificate.get())
                                            : std::nullopt});
    if (unmet) return {unmet->status, unmet->description};
    return {CodeSigningStatus::success, std::nullopt};
}

CodeSigning::SigningInformationResult CmsCodeSigning::copySigningInformation(const StaticCode& code,
                                                                             CodeSigningFlags flags) {
    const auto* bundle = dynamic_cast<const SealedBundleCode*>(&code);
    if (bundle == nullptr) return {CodeSigningStatus::internalError, std::nullopt};
    // The information describes the seal as it reads; only a check says whether it holds.
    auto seal = CodeSeal::read(bundle->folder(), "");
    if (!seal || seal->empty()) return {CodeSigningStatus::success, std::nullopt};
    SigningInformation information;
    if (const auto& holding = bundle->holdingSeal();
        holding && seal->manifest == holding->manifest && seal->signature == holding->signature) {
        information.identifier = holding->identifier;
        if (seal->signature && (flags & CodeSigningFlag::signingInformation) != 0) information.teamIdentifier = holding->team;
    } else if (seal->manifest) {
        if (auto manifest = CodeSealManifest::parse(*seal->manifest)) information.identifier = manifest->identifier();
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
