// The system's wall clock.
#pragma once

#include "platform/Clock.h"

namespace norv {

class SystemClock final : public Clock {
public:
    Date now() const override;
};

}  // namespace norv
