// An error of the tunnel side's own, described by a message.
#pragma once

#include <string_view>

#include "foundation/PlatformError.h"

namespace norv {

inline constexpr std::string_view tunnelSideErrorDomain = "com.QuillMar";

// Domain "com.QuillMar", code 0, the message as its only description (also when empty).
PlatformError newError(std::string_view message);

}  // namespace norv
