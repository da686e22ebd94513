// Wall-clock time. Called from any thread.
#pragma once

#include "foundation/Date.h"

namespace norv {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

}  // namespace norv
