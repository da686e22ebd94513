/*
 * Answers by comparing second counts whether a check is due or an offer may show.
 */
#include "update_core/UpdateSchedule.h"

namespace norv::UpdateSchedule {

bool isDue(const std::optional<Date>& lastCheck, Date now) {
    if (!lastCheck) return true;
    // 86400 seconds since the last check is due, 86399 is not.
    return now.timeIntervalSinceReferenceDate - lastCheck->timeIntervalSinceReferenceDate >= checkInterval;
}

bool mayAsk(Date now, const std::optional<Date>& laterUntil) { return !laterUntil || now >= *laterUntil; }

Date laterUntil(Date from) { return Date{from.timeIntervalSinceReferenceDate + laterInterval}; }

}  // namespace norv::UpdateSchedule
