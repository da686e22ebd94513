/*
 * Builds a PlatformError from a message under the tunnel side's domain.
 */
#include "tunnel_config/NewError.h"

#include <string>

namespace norv {

PlatformError newError(std::string_view message) {
    return PlatformError{std::string(tunnelSideErrorDomain), 0, std::string(message)};
}

}  // namespace norv
