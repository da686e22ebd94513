/*
 * Kills the recorded process with SIGKILL; true means sent, not yet ended.
 */
#include "adapters/linux/process/LinuxRunningApplication.h"

#include <csignal>

namespace norv {

bool LinuxRunningApplication::forceTerminate() { return ::kill(processIdentifier_, SIGKILL) == 0; }

}  // namespace norv
