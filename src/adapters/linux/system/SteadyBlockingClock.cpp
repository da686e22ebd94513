/*
 * Takes time from the steady clock, whose starting point is arbitrary, so only differences between
 * now values carry meaning.
 */
#include "adapters/linux/system/SteadyBlockingClock.h"

#include <thread>

namespace norv {

Seconds SteadyBlockingClock::now() const {
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyBlockingClock::sleep(Seconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace norv
