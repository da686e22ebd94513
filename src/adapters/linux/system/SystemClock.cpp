/*
 * Reads the wall clock as fractional seconds since the Unix epoch, wrapped in a Date.
 */
#include "adapters/linux/system/SystemClock.h"

#include <chrono>

namespace norv {

Date SystemClock::now() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnix(std::chrono::duration<double>(sinceEpoch).count());
}

}  // namespace norv
