// Arbitrary bytes as an Info.plist (XML or binary): reading never crashes.
#include <cstddef>
#include <cstdint>

#include "update_core/BundleFacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<norv::BundleFacts> facts = norv::BundleFacts::fromInfoPlist(norv::ByteView(data, size));
    if (facts) (void)facts->version();
    return 0;
}
