// Code-signature questions of the update road: the requirement text for the maker's team and
// an identifier, and whether a bundle on disk carries a valid signature that meets it. Every
// outcome of the code-signing services becomes a value; nothing is thrown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DeploymentSettings.h"
#include "foundation/Expected.h"
#include "platform/CodeSigning.h"

namespace norv::CodeSignatureCheck {

// The maker's developer team, a setting of the build.
inline constexpr std::string_view team = DeploymentSettings::team;

struct Requirement {
    std::string identifier;
    std::string team;
    bool developerIDOnly = false;
    bool notarized = false;

    // The requirement in the code-signing requirement language.
    std::string string() const;

    friend bool operator==(const Requirement&, const Requirement&) = default;
};

struct Signer {
    std::string identifier;
    std::optional<std::string> team;

    // identifier + " signed by team " + team, "-" for an absent team.
    std::string description() const;

    friend bool operator==(const Signer&, const Signer&) = default;
};

class Failure {
public:
    enum class Kind { requirementNotMet, invalid, badRequirement, notSigned };

    static Failure requirementNotMet(std::optional<Signer> signer) {
        return {Kind::requirementNotMet, std::move(signer), {}};
    }
    static Failure invalid(std::string message) { return {Kind::invalid, std::nullopt, std::move(message)}; }
    static Failure badRequirement(std::string message) {
        return {Kind::badRequirement, std::nullopt, std::move(message)};
    }
    static Failure notSigned() { return {Kind::notSigned, std::nullopt, {}}; }

    Failure() = default;

    Kind kind() const { return kind_; }
    const std::optional<Signer>& signer() const { return signer_; }  // requirementNotMet
    const std::string& message() const { return message_; }          // invalid, badRequirement

    std::string description() const;

    friend bool operator==(const Failure&, const Failure&) = default;

private:
    Failure(Kind kind, std::optional<Signer> signer, std::string message)
        : kind_(kind), signer_(std::move(signer)), message_(std::move(message)) {}

    Kind kind_ = Kind::notSigned;
    std::optional<Signer> signer_;
    std::string message_;
};

// The signer of a bundle whose signature is valid and meets the requirement.
Expected<Signer, Failure> check(CodeSigning& codeSigning, const std::filesystem::path& bundleAt,
                                const Requirement& requirement);

// The code's signer, or none when its signing information cannot be read or has no identifier.
std::optional<Signer> signer(CodeSigning& codeSigning, const StaticCode& code);

// The platform's text for a status, else "OSStatus " and the number.
std::string statusMessage(CodeSigning& codeSigning, OSStatus status);

}  // namespace norv::CodeSignatureCheck
