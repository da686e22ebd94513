/*
 * Judges each clause of a compiled requirement against a seal and answers with the first that
 * fails. A case of the switch records its finding in a Verdict, and the single test after the
 * switch turns a failed one into a requirementFailed problem that quotes the clause. A trust file
 * that cannot be loaded leaves the function at once with a status of its own, so a broken setting
 * is not reported as a bundle that fails the requirement. An ad-hoc seal has no signer, so the
 * clauses that look at certificates test for one first.
 */
#include "adapters/linux/codesign/CodeRequirementEvaluator.h"

#include "adapters/linux/codesign/CertificateTrust.h"
#include "adapters/linux/codesign/CodeSealStatus.h"
#include "adapters/linux/codesign/NotaryTicket.h"
#include "adapters/linux/codesign/SigningCertificate.h"

namespace norv {
namespace {

using Clause = CompiledCodeRequirement::Clause;

// A clause holds, or fails for a reason.
struct Verdict {
    // Starts as true because the cases only write a verdict when something is wrong; a clause that
    // reaches no case counts as met.
    bool holds = true;
    std::string reason;
};

Verdict fails(std::string reason) { return {false, std::move(reason)}; }

constexpr std::string_view adHoc = "the seal is ad hoc, without a signing certificate";

}  // namespace

std::optional<CodeSealProblem> CodeRequirementEvaluator::firstUnmetClause(
    const CompiledCodeRequirement& requirement, const CodeSealValidator::Sealed& sealed) const {
    const auto& signer = sealed.signer;
    // Stays empty without a signer. Nothing here frees these pointers.
    const auto chain =
        signer ? CertificateTrust::issuerChain(signer->certificate.get(), signer->carried.get()) : std::vector<X509*>();
    const auto loadTrust = [](const std::filesystem::path& file) -> Expected<CertificateTrust, CodeSealProblem> {
        auto trust = CertificateTrust::load(file);
        if (!trust) return unexpected(CodeSealProblem{CodeSealStatus::signatureNotVerifiable, trust.error()});
        return std::move(*trust);
    };

    for (const auto& clause : requirement.clauses()) {
        Verdict verdict;
        switch (clause.kind) {
        case Clause::Kind::anchorTrusted: {
            if (!signer) {
                verdict = fails(std::string(adHoc));
                break;
            }
            // Loaded inside the case, so a requirement without this clause does not depend on the
            // file.
            auto trust = loadTrust(trustedRoots_);
            if (!trust) return trust.error();
            auto verified =
                trust->verify(signer->certificate.get(), signer->carried.get(), CertificateTrust::Use::codeSigning);
            if (!verified) verdict = fails("the signing certificate is not trusted: " + verified.error());
            break;
        }
        case Clause::Kind::identifier:
            if (sealed.identifier != clause.value) {
                verdict = fails("the signing identifier is " + sealed.identifier);
            }
            break;
        case Clause::Kind::certificateExtension: {
            // A negative number would become a huge index here, which the size test below refuses.
            // With a chain of three certificates, 0 to 2 are looked at and 3 fails.
            const auto index = static_cast<std::size_t>(clause.certificate);
            if (!signer)
                verdict = fails(std::string(adHoc));
            else if (index >= chain.size())
                verdict = fails("the signature carries no such certificate");
            else if (!SigningCertificate::hasExtension(chain[index], clause.value))
                verdict = fails("the certificate lacks that extension");
            break;
        }
        case Clause::Kind::leafOrganizationalUnit: {
            // The unit is empty both without a signer and without a team, so the signer is tested
            // first to give the right reason.
            const auto unit = signer ? SigningCertificate::organizationalUnit(signer->certificate.get()) : std::nullopt;
            if (!signer)
                verdict = fails(std::string(adHoc));
            else if (!unit)
                verdict = fails("the signing certificate names no team");
            else if (*unit != clause.value)
                verdict = fails("the signing certificate's team is " + *unit);
            break;
        }
        case Clause::Kind::notarized: {
            if (!sealed.ticket) {
                verdict = fails("no notarization ticket is stapled");
                break;
            }
            auto notaries = loadTrust(notaryRoots_);
            if (!notaries) return notaries.error();
            auto verified = NotaryTicket::verify(*sealed.ticket, sealed.manifestBytes, *notaries);
            if (!verified) verdict = fails(verified.error());
            break;
        }
        }
        if (!verdict.holds) {
            return CodeSealProblem{CodeSigningStatus::requirementFailed,
                                   "the code does not meet " + clause.text() + ": " + verdict.reason};
        }
    }
    return std::nullopt;
}

}  // namespace norv
