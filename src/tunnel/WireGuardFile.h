// The content of a WireGuard file for the SDK engine's side of the tunnel; written, never read.
#pragma once

#include <string>

#include "foundation/Date.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"

namespace norv {

struct WireGuardFile {
    std::string name;
    std::string wireGuardConfig;
    Date createdAt;
    Date modifiedAt;

    // The JSON object, dates as seconds since 2001-01-01 UTC. A date that is not a finite number
    // has no JSON form: that is the encoder's invalid-value error.
    Expected<std::string, PlatformError> encoded() const;
};

}  // namespace norv
