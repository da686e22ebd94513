/*
 * Plays code signing from tables instead of examining files. Opening a path yields a code object
 * that carries only that path, and the later validity and information calls use it to look the
 * answer up again. Compiled requirements likewise carry only their text. One mutex guards the
 * tables and call records, while the count of live objects is a shared atomic that the objects
 * themselves raise and lower.
 */
#include "support/FakeCodeSigning.h"

namespace norv {

// Each object keeps the live count it belongs to, so it may outlive the double.
class FakeCodeSigning::Code final : public StaticCode {
public:
    Code(std::filesystem::path path, std::shared_ptr<std::atomic<int>> live) : path(std::move(path)), live_(std::move(live)) {
        // Counts through the member, because the parameter has already been moved from.
        ++*live_;
    }
    // Runs wherever the owner lets go, without the double's mutex, which is why the count is
    // atomic.
    ~Code() override { --*live_; }
    const std::filesystem::path path;

private:
    std::shared_ptr<std::atomic<int>> live_;
};

class FakeCodeSigning::Requirement final : public CodeRequirement {
public:
    Requirement(std::string text, std::shared_ptr<std::atomic<int>> live) : text(std::move(text)), live_(std::move(live)) {
        ++*live_;
    }
    ~Requirement() override { --*live_; }
    const std::string text;

private:
    std::shared_ptr<std::atomic<int>> live_;
};

void FakeCodeSigning::setAnswer(const std::filesystem::path& path, Answer answer) {
    std::lock_guard lock(mutex_);
    // Replaces the whole answer for the path. Code objects already opened see the new one too,
    // since they hold no copy.
    answers_[path] = std::move(answer);
}

void FakeCodeSigning::failRequirement(std::string text, OSStatus status) {
    std::lock_guard lock(mutex_);
    failingRequirements_[std::move(text)] = status;
}

void FakeCodeSigning::setMessage(OSStatus status, std::string message) {
    std::lock_guard lock(mutex_);
    messages_[status] = std::move(message);
}

CodeSigning::StaticCodeResult FakeCodeSigning::createStaticCode(const std::filesystem::path& path,
                                                                CodeSigningFlags flags) {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so openings that fail are counted as well.
    openFlags_.push_back(flags);
    const auto found = answers_.find(path);
    if (found == answers_.end()) return {CodeSigningStatus::staticCodeNotFound, nullptr};
    StaticCodeResult result{found->second.openStatus, nullptr};
    // Independent of openStatus: a test can have success without an object, or an error status
    // together with one.
    if (found->second.givesCode) result.code = std::make_unique<Code>(path, live_);
    return result;
}

CodeSigning::RequirementResult FakeCodeSigning::createRequirement(std::string_view text, CodeSigningFlags flags) {
    std::lock_guard lock(mutex_);
    compiledRequirements_.emplace_back(text);
    requirementFlags_.push_back(flags);
    // The text and flags are already recorded here, so a requirement that fails to compile still
    // shows up in the records.
    if (const auto failing = failingRequirements_.find(text); failing != failingRequirements_.end())
        return {failing->second, nullptr};
    return {CodeSigningStatus::success, std::make_unique<Requirement>(std::string(text), live_)};
}

CodeSigning::ValidityResult FakeCodeSigning::checkValidity(const StaticCode& code, CodeSigningFlags flags,
                                                           const CodeRequirement* requirement) {
    std::lock_guard lock(mutex_);
    // The reference cast throws std::bad_cast for a code object of another class, rather than
    // answering for it.
    const auto& fakeCode = dynamic_cast<const Code&>(code);
    std::optional<std::string> requirementText;
    if (requirement != nullptr) requirementText = dynamic_cast<const Requirement&>(*requirement).text;
    validityCalls_.push_back({fakeCode.path, flags, requirementText});
    // An object opened by this double has an entry here, because answers can be replaced but are
    // not removed. at() throws for a path without one.
    const Answer& answer = answers_.at(fakeCode.path);
    // The requirement is recorded but not evaluated; the status comes from the path's answer
    // alone.
    return {answer.validityStatus, answer.errorDescription};
}

CodeSigning::SigningInformationResult FakeCodeSigning::copySigningInformation(const StaticCode& code,
                                                                              CodeSigningFlags flags) {
    std::lock_guard lock(mutex_);
    informationFlags_.push_back(flags);
    const Answer& answer = answers_.at(dynamic_cast<const Code&>(code).path);
    return {answer.informationStatus, answer.information};
}

std::optional<std::string> FakeCodeSigning::errorMessage(OSStatus status) {
    std::lock_guard lock(mutex_);
    const auto found = messages_.find(status);
    if (found == messages_.end()) return std::nullopt;
    return found->second;
}

std::vector<CodeSigningFlags> FakeCodeSigning::openFlags() const {
    std::lock_guard lock(mutex_);
    return openFlags_;
}

std::vector<std::string> FakeCodeSigning::compiledRequirements() const {
    std::lock_guard lock(mutex_);
    return compiledRequirements_;
}

std::vector<CodeSigningFlags> FakeCodeSigning::requirementFlags() const {
    std::lock_guard lock(mutex_);
    return requirementFlags_;
}

std::vector<FakeCodeSigning::ValidityCall> FakeCodeSigning::validityCalls() const {
    std::lock_guard lock(mutex_);
    return validityCalls_;
}

std::vector<CodeSigningFlags> FakeCodeSigning::informationFlags() const {
    std::lock_guard lock(mutex_);
    return informationFlags_;
}

int FakeCodeSigning::liveObjects() const {
    std::lock_guard lock(mutex_);
    return *live_;
}

}  // namespace norv
