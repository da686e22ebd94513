/*
 * Builds a requirement text, has the code-signing services test a bundle against it, and turns
 * each status into a signer or a failure. In check, the bundle is opened first, then the
 * requirement is compiled, then validity is tested, and the first step that fails decides the
 * result. Signing information is read only after the validity test, to name the signer both on
 * success and when the requirement was not met. No state is kept between calls; the services come
 * in as a parameter.
 */
#include "update_core/CodeSignatureCheck.h"

#include <vector>

namespace norv::CodeSignatureCheck {
namespace {

constexpr std::string_view clauseSeparator = " and ";
constexpr std::string_view anchorClause = "anchor apple generic";
constexpr std::string_view developerIDAuthorityClause =
    "certificate 1[field.1.2.840.113635.100.6.2.6] /* Developer ID CA */";
constexpr std::string_view developerIDLeafClause =
    "certificate leaf[field.1.2.840.113635.100.6.1.13] /* Developer ID Application */";
constexpr std::string_view teamClausePrefix = "certificate leaf[subject.OU] = ";
constexpr std::string_view notarizedClause = "notarized";

// The validity test covers every architecture and the nested code, so a sound slice or outer
// bundle can't hide a bad part.
constexpr CodeSigningFlags validityFlags =
    CodeSigningFlag::checkAllArchitectures | CodeSigningFlag::checkNestedCode | CodeSigningFlag::strictValidate;

std::string betweenQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string Requirement::string() const {
    // These clauses and the team clause are in every requirement. For identifier a.b and team T
    // with both flags off, the text is: anchor apple generic and identifier "a.b" and certificate
    // leaf[subject.OU] = "T".
    std::vector<std::string> clauses{std::string(anchorClause), "identifier " + betweenQuotes(identifier)};
    if (developerIDOnly) {
        clauses.emplace_back(developerIDAuthorityClause);
        clauses.emplace_back(developerIDLeafClause);
    }
    clauses.push_back(std::string(teamClausePrefix) + betweenQuotes(team));
    if (notarized) clauses.emplace_back(notarizedClause);

    std::string text;
    for (const std::string& clause : clauses) {
        // The text is empty only before the first clause, so the separator falls between clauses
        // and never at either end.
        if (!text.empty()) text += clauseSeparator;
        text += clause;
    }
    return text;
}

std::string Signer::description() const { return identifier + " signed by team " + team.value_or("-"); }

std::string Failure::description() const {
    const std::string makerTeam(team);
    switch (kind_) {
    case Kind::requirementNotMet:
        // The signer is missing when its signing information could not be read, hence the second
        // wording.
        if (signer_)
            return "the bundle is signed as " + signer_->description() + "; an update must be signed by Developer ID team " +
                   makerTeam + " and notarized";
        return "the bundle is not signed by Developer ID team " + makerTeam + " and notarized";
    case Kind::invalid:
        return "the bundle's signature is not valid: " + message_;
    case Kind::badRequirement:
        return "the signing requirement could not be compiled: " + message_;
    case Kind::notSigned:
        return "the bundle is not code-signed";
    }
    return {};
}

std::string statusMessage(CodeSigning& codeSigning, OSStatus status) {
    if (std::optional<std::string> message = codeSigning.errorMessage(status)) return *std::move(message);
    return "OSStatus " + std::to_string(status);
}

std::optional<Signer> signer(CodeSigning& codeSigning, const StaticCode& code) {
    const CodeSigning::SigningInformationResult result =
        codeSigning.copySigningInformation(code, CodeSigningFlag::signingInformation);
    // An identifier is required, but a missing team is passed on as an absent value.
    if (result.status != CodeSigningStatus::success || !result.information || !result.information->identifier)
        return std::nullopt;
    return Signer{*result.information->identifier, result.information->teamIdentifier};
}

Expected<Signer, Failure> check(CodeSigning& codeSigning, const std::filesystem::path& bundleAt,
                                const Requirement& requirement) {
    // The objects are owned here and released on every way out.
    CodeSigning::StaticCodeResult staticCode = codeSigning.createStaticCode(bundleAt, CodeSigningFlag::none);
    // A success status without an object also counts as a failure, because the object is
    // dereferenced below.
    if (staticCode.status != CodeSigningStatus::success || !staticCode.code)
        return unexpected(Failure::invalid(statusMessage(codeSigning, staticCode.status)));

    CodeSigning::RequirementResult compiled = codeSigning.createRequirement(requirement.string(), CodeSigningFlag::none);
    if (compiled.status != CodeSigningStatus::success || !compiled.requirement)
        return unexpected(Failure::badRequirement(statusMessage(codeSigning, compiled.status)));

    const CodeSigning::ValidityResult validity =
        codeSigning.checkValidity(*staticCode.code, validityFlags, compiled.requirement.get());
    switch (validity.status) {
    case CodeSigningStatus::success:
        // The signature has already passed here, so unreadable signing information does not undo
        // the success. The fallback identifier is the one the requirement demanded; the team stays
        // empty because it was not read from the bundle.
        if (std::optional<Signer> found = signer(codeSigning, *staticCode.code)) return *std::move(found);
        return Signer{requirement.identifier, std::nullopt};
    case CodeSigningStatus::unsigned_:
        return unexpected(Failure::notSigned());
    case CodeSigningStatus::requirementFailed:
        return unexpected(Failure::requirementNotMet(signer(codeSigning, *staticCode.code)));
    default:
        // The description that came with the result is preferred over the general text for its
        // status.
        return unexpected(Failure::invalid(validity.errorDescription ? *validity.errorDescription
                                                                     : statusMessage(codeSigning, validity.status)));
    }
}

}  // namespace norv::CodeSignatureCheck
