// Why a bundle's seal does not hold: the status the code-signing port reports for it and a
// description naming what was wrong, a lower-case fragment with paths relative to the bundle.
#pragma once

#include <string>

#include "platform/CodeSigning.h"

namespace norv {

struct CodeSealProblem {
    OSStatus status = CodeSigningStatus::internalError;
    std::string description;

    friend bool operator==(const CodeSealProblem&, const CodeSealProblem&) = default;
};

}  // namespace norv
