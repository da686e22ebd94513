/*
 * Turns a credential error into readable text, prefix first and a suffix for the missing kind, as
 * in "credentials: uid missing".
 */
#include "tunnel/SDKFiles.h"

namespace norv::SDKFiles {

namespace {
constexpr std::string_view descriptionPrefix = "credentials: ";
constexpr std::string_view missingSuffix = " missing";
}  // namespace

std::string Error::errorDescription() const {
    std::string description(descriptionPrefix);
    description += text_;
    if (kind_ == Kind::missing) description += missingSuffix;
    return description;
}

}  // namespace norv::SDKFiles
