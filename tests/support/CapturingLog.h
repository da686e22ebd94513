// A log that keeps its lines for the test to read. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Log.h"

namespace norv {

class CapturingLog final : public Log {
public:
    void line(std::string_view line) override;

    std::vector<std::string> lines() const;
    // Lines that start with `prefix`, in order.
    std::vector<std::string> linesStartingWith(std::string_view prefix) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace norv
