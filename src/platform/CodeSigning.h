// Code-signature services: a static code object for a bundle on disk, a requirement compiled
// from its text, a validity check of the code against a requirement, the code's signing
// information and the message text of a status.
//
// Every operation answers with a status (0 for success, negative platform codes otherwise) and
// never throws. The objects it hands out are owned by the caller and released by their
// destructors, so every path out of a check frees them. An object is passed back only to the
// CodeSigning that made it. Calls may come from any thread; one object is used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

using OSStatus = std::int32_t;

// The statuses the checks tell apart, and those an implementation reports for common failures.
namespace CodeSigningStatus {
inline constexpr OSStatus success = 0;
inline constexpr OSStatus requirementFailed = -67050;  // the code does not meet the requirement
inline constexpr OSStatus requirementInvalid = -67052;  // the requirement text does not compile
inline constexpr OSStatus resourcesInvalid = -67055;    // a sealed resource is missing or changed
inline constexpr OSStatus signatureFailed = -67061;     // the signature does not verify
inline constexpr OSStatus unsigned_ = -67062;           // the code carries no signature
inline constexpr OSStatus staticCodeNotFound = -67068;  // nothing usable at the path
inline constexpr OSStatus internalError = -67048;
}  // namespace CodeSigningStatus

// Flag bits of the operations; combine with |.
using CodeSigningFlags = std::uint32_t;
namespace CodeSigningFlag {
inline constexpr CodeSigningFlags none = 0;
inline constexpr CodeSigningFlags checkAllArchitectures = 1u << 0;
inline constexpr CodeSigningFlags signingInformation = 1u << 1;
inline constexpr CodeSigningFlags checkNestedCode = 1u << 3;
inline constexpr CodeSigningFlags strictValidate = 1u << 4;
}  // namespace CodeSigningFlag

// Opaque objects; each implementation derives its own.
class StaticCode {
public:
    virtual ~StaticCode() = default;
};

class CodeRequirement {
public:
    virtual ~CodeRequirement() = default;
};

// What a signature says about its signer. A value that is missing or not text is absent.
struct SigningInformation {
    std::optional<std::string> identifier;
    std::optional<std::string> teamIdentifier;
    friend bool operator==(const SigningInformation&, const SigningInformation&) = default;
};

class CodeSigning {
public:
    struct StaticCodeResult {
        OSStatus status = CodeSigningStatus::success;
        std::unique_ptr<StaticCode> code;  // may be null even on success
    };
    struct RequirementResult {
        OSStatus status = CodeSigningStatus::success;
        std::unique_ptr<CodeRequirement> requirement;
    };
    struct ValidityResult {
        OSStatus status = CodeSigningStatus::success;
        // The localized description of the error the check reported, when it reported one.
        std::optional<std::string> errorDescription;
    };
    struct SigningInformationResult {
        OSStatus status = CodeSigningStatus::success;
        // None when the check gave no information at all.
        std::optional<SigningInformation> information;
    };

    virtual ~CodeSigning() = default;

    virtual StaticCodeResult createStaticCode(const std::filesystem::path& path, CodeSigningFlags flags) = 0;
    virtual RequirementResult createRequirement(std::string_view text, CodeSigningFlags flags) = 0;
    // A null requirement checks the signature alone.
    virtual ValidityResult checkValidity(const StaticCode& code, CodeSigningFlags flags,
                                         const CodeRequirement* requirement) = 0;
    virtual SigningInformationResult copySigningInformation(const StaticCode& code, CodeSigningFlags flags) = 0;
    // The platform's text for a status; none when it has none.
    virtual std::optional<std::string> errorMessage(OSStatus status) = 0;
};

}  // namespace norv
