// Timing rules of automatic checks and of the "Later" answer. Times are wall-clock dates that
// the caller passes in; nothing here reads a clock.
#pragma once

#include <optional>

#include "foundation/Date.h"

namespace norv::UpdateSchedule {

inline constexpr double firstCheckDelay = 30;   // seconds after start
inline constexpr double checkInterval = 86400;  // between automatic checks
inline constexpr double laterInterval = 86400;  // how long "Later" keeps offers silent

// Due without a last check, or once it is at least a check interval old. A last check in the
// future (the clock was set back) is not due.
bool isDue(const std::optional<Date>& lastCheck, Date now);
// True without a "later" time, or from that time on.
bool mayAsk(Date now, const std::optional<Date>& laterUntil);
Date laterUntil(Date from);

}  // namespace norv::UpdateSchedule
