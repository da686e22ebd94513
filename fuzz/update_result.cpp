// Arbitrary text as a result file: reading never crashes, and a record that reads writes out
// to a text that reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update_core/UpdateResult.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using norv::UpdateResult;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = UpdateResult::decode(text);
    if (!decoded) {
        (void)decoded.error().description();
        return 0;
    }
    const auto again = UpdateResult::decode(decoded->encoded());
    if (!again || !(*again == *decoded)) std::abort();
    return 0;
}
