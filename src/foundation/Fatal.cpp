/*
 * Writes the message by its length, since it need not be null-terminated, then aborts.
 */
#include "foundation/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace norv {

void fatalError(std::string_view message) {
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace norv
