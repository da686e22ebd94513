// Log lines on standard output (or another stream, for tests). Each line goes out whole, with
// its line feed, in one write of the stream and is flushed at once, so lines from several
// threads never interleave and a crash loses none that were logged. Whatever text from outside a
// line holds, it stays one line: control characters escaped, cut at LogText::lineLimit.
#pragma once

#include <cstdio>

#include "platform/Log.h"

namespace norv {

class StdoutLog final : public Log {
public:
    explicit StdoutLog(std::FILE* stream = stdout) : stream_(stream) {}
    void line(std::string_view line) override;

private:
    std::FILE* stream_;
};

}  // namespace norv
