// The system log through syslog(3), which journald also collects: the subsystem becomes the
// ident, the category a prefix of the message ("update: ..."), at the notice level, the
// level of a default message elsewhere.
#pragma once

#include <mutex>
#include <string>

#include "platform/SystemLog.h"

namespace norv {

class SyslogSystemLog final : public SystemLog {
public:
    ~SyslogSystemLog() override;
    void log(std::string_view subsystem, std::string_view category, std::string_view message) override;

private:
    std::mutex mutex_;
    std::string ident_;  // openlog keeps the pointer, so the text lives here
    bool opened_ = false;
};

}  // namespace norv
