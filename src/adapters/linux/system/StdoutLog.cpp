#include "adapters/linux/system/StdoutLog.h"

#include <string>

#include "foundation/LogText.h"

namespace norv {

void StdoutLog::line(std::string_view line) {
    std::string whole = LogText::outside(line, LogText::lineLimit);
    whole.push_back('\n');
    // The stream's own lock keeps other users of the stream (printf elsewhere) out of the line.
    ::flockfile(stream_);
    std::fwrite(whole.data(), 1, whole.size(), stream_);
    std::fflush(stream_);
    ::funlockfile(stream_);
}

}  // namespace norv
