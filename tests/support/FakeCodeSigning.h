// Code-signing services that answer from a table set by the test: for each path the status of
// opening it, the validity status with an optional error description, and the signing
// information. Requirements compile unless a status is set for their exact text. The double
// records the texts and flags it was called with and counts the objects still alive, so a test
// can see that every object was released. Safe to call from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodeSigning.h"

namespace norv {

class FakeCodeSigning final : public CodeSigning {
public:
    struct Answer {
        OSStatus openStatus = CodeSigningStatus::success;
        bool givesCode = true;  // false: success without an object
        OSStatus validityStatus = CodeSigningStatus::success;
        std::optional<std::string> errorDescription;
        OSStatus informationStatus = CodeSigningStatus::success;
        std::optional<SigningInformation> information;
    };

    struct ValidityCall {
        std::filesystem::path path;
        CodeSigningFlags flags = 0;
        std::optional<std::string> requirement;  // none for a null requirement
    };

    // A path without an answer opens with CodeSigningStatus::staticCodeNotFound.
    void setAnswer(const std::filesystem::path& path, Answer answer);
    // Requirements with exactly this text fail to compile with the status.
    void failRequirement(std::string text, OSStatus status);
    void setMessage(OSStatus status, std::string message);

    StaticCodeResult createStaticCode(const std::filesystem::path& path, CodeSigningFlags flags) override;
    RequirementResult createRequirement(std::string_view text, CodeSigningFlags flags) override;
    ValidityResult checkValidity(const StaticCode& code, CodeSigningFlags flags,
                                 const CodeRequirement* requirement) override;
    SigningInformationResult copySigningInformation(const StaticCode& code, CodeSigningFlags flags) override;
    std::optional<std::string> errorMessage(OSStatus status) override;

    std::vector<CodeSigningFlags> openFlags() const;
    std::vector<std::string> compiledRequirements() const;
    std::vector<CodeSigningFlags> requirementFlags() const;
    std::vector<ValidityCall> validityCalls() const;
    std::vector<CodeSigningFlags> informationFlags() const;
    // Static code and requirement objects handed out and not yet destroyed.
    int liveObjects() const;

private:
    class Code;
    class Requirement;

    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Answer> answers_;
    std::map<std::string, OSStatus, std::less<>> failingRequirements_;
    std::map<OSStatus, std::string> messages_;
    std::vector<CodeSigningFlags> openFlags_;
    std::vector<std::string> compiledRequirements_;
    std::vector<CodeSigningFlags> requirementFlags_;
    std::vector<ValidityCall> validityCalls_;
    std::vector<CodeSigningFlags> informationFlags_;
    std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace norv
