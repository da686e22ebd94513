// Arbitrary bytes as a sealed bundle's manifest, which comes with every downloaded update and
// need not be signed by anyone trusted: reading never crashes, only the canonical form is read,
// and following its links takes time in proportion to its size. The same bytes as a requirement
// text never crash the compiler either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CompiledCodeRequirement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norv::ByteView bytes(data, size);
    const auto manifest = norv::CodeSealManifest::parse(bytes);
    if (manifest) {
        if (manifest->serialized() != norv::Bytes(bytes.begin(), bytes.end())) std::abort();
        (void)manifest->firstLinkLeadingOut();
    }
    (void)norv::CompiledCodeRequirement::compile(norv::toString(bytes));
    return 0;
}
