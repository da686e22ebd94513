/*
 * Looks up a fixed text for a status with one switch over two sets of constants: the qualified
 * names are the port's and the bare ones this namespace's. A new status needs a case here, or
 * callers get no text for it.
 */
#include "adapters/linux/codesign/CodeSealStatus.h"

namespace norv::CodeSealStatus {

std::optional<std::string> message(OSStatus status) {
    switch (status) {
    case CodeSigningStatus::success: return "no error";
    case CodeSigningStatus::requirementFailed: return "the code does not satisfy the requirement";
    case CodeSigningStatus::requirementInvalid: return "the requirement text is invalid or not supported";
    case CodeSigningStatus::resourcesInvalid: return "a sealed resource is missing, changed or not sealed";
    // Says that the cryptographic check failed; signatureNotVerifiable below means instead that
    // the trust settings could not be loaded, which says nothing about the signature itself.
    case CodeSigningStatus::signatureFailed: return "the signature does not verify against the sealed manifest";
    case CodeSigningStatus::unsigned_: return "the code is not signed at all";
    case CodeSigningStatus::staticCodeNotFound: return "no bundle folder was found at the path";
    case CodeSigningStatus::internalError: return "internal error in the code-signing checks";
    case invalidSymlink: return "a symbolic link in the bundle leads out of the bundle";
    case resourceNotSupported: return "the bundle holds an item that cannot be sealed";
    // Also used when the fault lies deeper, in a bundle nested within the nested one.
    case badNestedCode: return "nested code is modified or invalid";
    case unsignedNestedCode: return "nested code is not signed at all";
    case badObjectFormat: return "the seal of the bundle is malformed";
    case resourcesNotFound: return "the sealed manifest is missing";
    case signatureNotVerifiable: return "the signature could not be checked against the trust settings";
    default: return std::nullopt;
    }
}

}  // namespace norv::CodeSealStatus
