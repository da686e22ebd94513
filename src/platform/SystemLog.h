// The system's log, in channels named by a subsystem and a category. Messages are written at
// the default level and in full (nothing is redacted). Called from any thread.
#pragma once

#include <string_view>

namespace norv {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void log(std::string_view subsystem, std::string_view category, std::string_view message) = 0;
};

}  // namespace norv
