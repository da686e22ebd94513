/*
 * Passes messages to syslog under one mutex, so that the choice of ident and the write that relies
 * on it stay together when threads log for different subsystems.
 */
#include "adapters/linux/system/SyslogSystemLog.h"

#include <syslog.h>

#include "foundation/LogText.h"

namespace norv {

SyslogSystemLog::~SyslogSystemLog() {
    std::lock_guard lock(mutex_);
    if (opened_) ::closelog();
}

void SyslogSystemLog::log(std::string_view subsystem, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    // syslog has one ident per process; a second subsystem takes it over.
    if (!opened_ || ident_ != subsystem) {
        // Closed before ident_ changes, since syslog still points into its old text.
        if (opened_) ::closelog();
        ident_ = std::string(subsystem);
        ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
        opened_ = true;
    }
    const std::string line = LogText::outside(std::string(category) + ": " + std::string(message), LogText::lineLimit);
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace norv
