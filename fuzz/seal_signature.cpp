// Arbitrary bytes as the seal of a downloaded bundle: its manifest, its CMS signature and its
// notarization ticket, checked as the updater checks them (the signature over the manifest, the
// signer's chain, the ticket, then the update's requirement) against the build's trust files.
// The input is two big-endian 16-bit lengths, then the manifest and the signature of those
// lengths, then the ticket. Nothing crashes, and a requirement is only met by a signature that
// verifies and a ticket that does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapters/linux/codesign/CertificateTrust.h"
#include "adapters/linux/codesign/CmsDetachedSignature.h"
#include "adapters/linux/codesign/CodeRequirementEvaluator.h"
#include "adapters/linux/codesign/CodeSealValidator.h"
#include "adapters/linux/codesign/CompiledCodeRequirement.h"
#include "adapters/linux/codesign/NotaryTicket.h"
#include "foundation/DeploymentSettings.h"
#include "update_core/CodeSignatureCheck.h"

namespace {

using namespace norv;

struct Trust {
    Trust()
        : roots(CertificateTrust::load(std::filesystem::path(DeploymentSettings::codeSigningTrustedRoots)).value()),
          notaries(CertificateTrust::load(std::filesystem::path(DeploymentSettings::codeSigningNotaryRoots)).value()),
          evaluator(std::filesystem::path(DeploymentSettings::codeSigningTrustedRoots),
                    std::filesystem::path(DeploymentSettings::codeSigningNotaryRoots)),
          requirement(CompiledCodeRequirement::compile(
                          CodeSignatureCheck::Requirement{"com.brenhold.norv", std::string(DeploymentSettings::team), true, true}
                              .string())
                          .value()) {}
    CertificateTrust roots;
    CertificateTrust notaries;
    CodeRequirementEvaluator evaluator;
    CompiledCodeRequirement requirement;
};

std::size_t length(const std::uint8_t* at) { return (std::size_t{at[0]} << 8) | at[1]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Trust trust;
    if (size < 4) return 0;
    const std::size_t manifestSize = std::min(length(data), size - 4);
    const std::size_t signatureSize = std::min(length(data + 2), size - 4 - manifestSize);
    const ByteView manifestBytes(data + 4, manifestSize);
    const ByteView signature(data + 4 + manifestSize, signatureSize);
    const ByteView ticket(data + 4 + manifestSize + signatureSize, size - 4 - manifestSize - signatureSize);

    auto signer = CmsDetachedSignature::verify(signature, manifestBytes);
    if (signer) (void)trust.roots.verify(signer->certificate.get(), signer->carried.get(), CertificateTrust::Use::codeSigning);
    const bool ticketHolds = NotaryTicket::verify(ticket, manifestBytes, trust.notaries).has_value();

    auto manifest = CodeSealManifest::parse(manifestBytes);
    if (!manifest) return 0;
    CodeSealValidator::Sealed sealed;
    sealed.manifestBytes = Bytes(manifestBytes.begin(), manifestBytes.end());
    sealed.identifier = manifest->identifier();
    if (signer) {
        sealed.signature = Bytes(signature.begin(), signature.end());
        sealed.signer = std::move(*signer);
    }
    if (!ticket.empty()) sealed.ticket = Bytes(ticket.begin(), ticket.end());
    const bool signed_ = sealed.signer.has_value();
    if (!trust.evaluator.firstUnmetClause(trust.requirement, sealed) && (!signed_ || !ticketHolds)) std::abort();
    return 0;
}
