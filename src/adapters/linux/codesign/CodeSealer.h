// Seals bundles and staples notarization tickets: the signing side of CmsCodeSigning. Nested
// bundles are sealed first, each on its own, because the outer seal requires theirs to hold and
// covers their files as well.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "adapters/linux/codesign/RecordedDigests.h"
#include "foundation/Expected.h"

namespace norv::CodeSealer {

// Writes the manifest of everything in the bundle under the signing identifier and its detached
// signature by identity, or, without an identity, an ad-hoc seal with no signature. An earlier
// seal and its ticket are replaced. Fails with a description, leaving the earlier seal's files
// removed, when the bundle cannot be sealed: no Contents folder, a link leading out, an item that
// cannot be sealed, an unsealed or broken nested bundle, a file that cannot be read. With
// `digests`, the digest of every sealed file is recorded there for a later staple.
Expected<void, std::string> seal(const std::filesystem::path& bundle, std::string_view identifier,
                                 const CodeSigningIdentity* identity, unsigned hashingThreads,
                                 RecordedDigests* digests = nullptr);

// Staples a ticket by the notary over the bundle's current seal, which must hold. Files unchanged
// since a seal recorded their digests in `digests` are not read again.
Expected<void, std::string> staple(const std::filesystem::path& bundle, const CodeSigningIdentity& notary,
                                   unsigned hashingThreads, const RecordedDigests* digests = nullptr);

}  // namespace norv::CodeSealer
