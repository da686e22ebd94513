/*
 * Makes a connection's challenge as 64 hexadecimal digits and checks what a frame carries against
 * it.
 */
#include "adapters/linux/xpc/UnixSocketXpcChallenge.h"

#include "foundation/Digest.h"

namespace norv::UnixSocketXpcChallenge {

namespace {
constexpr std::size_t randomBytes = 32;
}

std::optional<std::string> fresh() {
    const auto bytes = SecureRandom::bytes(randomBytes);
    if (!bytes) return std::nullopt;
    return hexLowercase(*bytes);
}

bool matches(std::string_view challenge, std::string_view carried) {
    // Two empty strings would otherwise compare equal.
    if (challenge.empty()) return false;
    return constantTimeEquals(asBytes(challenge), asBytes(carried));
}

}  // namespace norv::UnixSocketXpcChallenge
