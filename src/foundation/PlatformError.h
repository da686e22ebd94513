// An error reported by a platform service: its domain, numeric code and the text it describes
// itself with.
#pragma once

#include <cstdint>
#include <string>

namespace norv {

struct PlatformError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;

    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace norv
