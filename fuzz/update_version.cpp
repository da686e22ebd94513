// Arbitrary text as one or two versions: parsing never crashes, the text form reads back as
// the same version, and the order, equality and hashing agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update_core/UpdateVersion.h"

namespace {

void checkOne(const norv::UpdateVersion& v) {
    const std::optional<norv::UpdateVersion> again = norv::UpdateVersion::parse(v.description());
    if (!again || !(*again == v) || again->hash() != v.hash() || again->description() != v.description()) std::abort();
    if (!(v <= v) || v < v) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using norv::UpdateVersion;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line break splits the input into two texts to compare.
    const std::size_t split = text.find('\n');
    const std::optional<UpdateVersion> a = UpdateVersion::parse(text.substr(0, split));
    if (a) checkOne(*a);
    if (split == std::string_view::npos) return 0;
    const std::optional<UpdateVersion> b = UpdateVersion::parse(text.substr(split + 1));
    if (!a || !b) return 0;
    checkOne(*b);
    const bool less = *a < *b;
    const bool greater = *a > *b;
    const bool equal = *a == *b;
    if (int{less} + int{greater} + int{equal} != 1) std::abort();
    if ((*b < *a) != greater || (*a <= *b) != !greater || (*a >= *b) != !less) std::abort();
    if (equal && a->hash() != b->hash()) std::abort();
    return 0;
}
