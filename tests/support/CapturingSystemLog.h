// A system log that keeps its entries for the test to read. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemLog.h"

namespace norv {

class CapturingSystemLog final : public SystemLog {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        std::string message;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    void log(std::string_view subsystem, std::string_view category, std::string_view message) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::string(subsystem), std::string(category), std::string(message)});
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace norv
