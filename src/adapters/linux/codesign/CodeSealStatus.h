// The statuses the sealed-bundle checks report beyond those the code-signing port names, in the
// same numbering, and the message text of every status they report.
#pragma once

#include <optional>
#include <string>

#include "platform/CodeSigning.h"

namespace norv::CodeSealStatus {

inline constexpr OSStatus invalidSymlink = -67003;          // a link leads out of its bundle
inline constexpr OSStatus resourceNotSupported = -67016;    // an item that cannot be sealed
inline constexpr OSStatus badNestedCode = -67021;           // a nested bundle's seal does not hold
inline constexpr OSStatus unsignedNestedCode = -67022;      // a nested bundle carries no seal
inline constexpr OSStatus badObjectFormat = -67049;         // the seal's files are malformed
inline constexpr OSStatus resourcesNotFound = -67056;       // a signature without its manifest
inline constexpr OSStatus signatureNotVerifiable = -67060;  // the trust settings cannot be read

// The text for a status that these checks report; none for any other status.
std::optional<std::string> message(OSStatus status);

}  // namespace norv::CodeSealStatus
