// Stops the process with a message on standard error, for the few states the program cannot
// continue from.
#pragma once

#include <string_view>

namespace norv {

[[noreturn]] void fatalError(std::string_view message);

}  // namespace norv
