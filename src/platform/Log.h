// One line per event on standard output. Called from any thread; each line is written whole.
#pragma once

#include <string_view>

namespace norv {

class Log {
public:
    virtual ~Log() = default;
    // `line` has no final line feed; the log adds it.
    virtual void line(std::string_view line) = 0;
};

}  // namespace norv
