// Reads the tunnel's status reply. Whatever reads must write back to a record that reads equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Json.h"
#include "tunnel/TunnelStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<norv::TunnelStatus> status = norv::TunnelStatus::fromJson(text);
    if (!status) return 0;
    if (norv::TunnelStatus::fromJson(norv::json::serialize(status->encode())) != status) __builtin_trap();
    return 0;
}
