// Decides whether a holding seal meets a compiled requirement, clause by clause in order. The
// trust settings are read when a clause first needs them, on every check, so a check always sees
// the deployment's current files.
#pragma once

#include <filesystem>
#include <optional>

#include "adapters/linux/codesign/CodeSealProblem.h"
#include "adapters/linux/codesign/CodeSealValidator.h"
#include "adapters/linux/codesign/CompiledCodeRequirement.h"

namespace norv {

class CodeRequirementEvaluator {
public:
    CodeRequirementEvaluator(std::filesystem::path trustedRoots, std::filesystem::path notaryRoots)
        : trustedRoots_(std::move(trustedRoots)), notaryRoots_(std::move(notaryRoots)) {}

    // None when every clause holds; else the first clause that does not, with the reason, as a
    // requirement failure, or a trust-settings problem when a needed file cannot be used.
    std::optional<CodeSealProblem> firstUnmetClause(const CompiledCodeRequirement& requirement,
                                                    const CodeSealValidator::Sealed& sealed) const;

private:
    std::filesystem::path trustedRoots_;
    std::filesystem::path notaryRoots_;
};

}  // namespace norv
