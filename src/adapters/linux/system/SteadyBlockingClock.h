// Blocking time on the system's monotonic clock.
#pragma once

#include "platform/BlockingClock.h"

namespace norv {

class SteadyBlockingClock final : public BlockingClock {
public:
    Seconds now() const override;
    void sleep(Seconds duration) override;
    bool wait(OneShotSignal& signal, Seconds timeout) override { return signal.waitFor(timeout); }
};

}  // namespace norv
