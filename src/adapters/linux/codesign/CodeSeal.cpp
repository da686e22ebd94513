/*
 * Locates the three files of a bundle's seal and loads them. Both absent and read build their
 * paths with folderOf and go through BundleFolder, one probing by opening and the other taking the
 * contents up to a limit. The first file that cannot be read ends the reading, so a caller gets a
 * problem and not a partial seal.
 */
#include "adapters/linux/codesign/CodeSeal.h"

#include <cerrno>

#include <fcntl.h>

#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealStatus.h"

namespace norv {
namespace {

// This is 64 MiB; the 1 MiB below it bounds the ticket as well as the signature.
constexpr std::size_t maximumManifestSize = 64u << 20;
constexpr std::size_t maximumSignatureSize = 1u << 20;

}  // namespace

std::string CodeSeal::folderOf(std::string_view bundlePrefix) {
    return bundlePrefix.empty() ? std::string(CodeSealManifest::sealFolder)
                                : std::string(bundlePrefix) + "/" + std::string(CodeSealManifest::sealFolder);
}

bool CodeSeal::absent(const BundleFolder& folder, std::string_view bundlePrefix) {
    const auto sealFolder = folderOf(bundlePrefix);
    for (const auto name : {manifestName, signatureName, ticketName}) {
        // The test read makes of a missing file.
        auto file = folder.openItem(sealFolder + "/" + std::string(name), O_RDONLY | O_NONBLOCK);
        // Only these two errors mean a missing file. Any other, such as EACCES, answers false, so
        // a seal that is there but cannot be opened does not pass for no seal.
        if (file || (file.error() != ENOENT && file.error() != ENOTDIR)) return false;
    }
    return true;
}

Expected<CodeSeal, CodeSealProblem> CodeSeal::read(const BundleFolder& folder, std::string_view bundlePrefix) {
    const auto sealFolder = folderOf(bundlePrefix);
    CodeSeal seal;
    const auto readOne = [&](std::string_view name, std::size_t maximumSize,
                             std::optional<Bytes>& into) -> std::optional<CodeSealProblem> {
        auto content = folder.readFile(sealFolder + "/" + std::string(name), maximumSize);
        if (!content) return CodeSealProblem{CodeSealStatus::badObjectFormat, content.error()};
        into = std::move(*content);
        return std::nullopt;
    };
    if (auto problem = readOne(manifestName, maximumManifestSize, seal.manifest))
        return unexpected(std::move(*problem));
    if (auto problem = readOne(signatureName, maximumSignatureSize, seal.signature))
        return unexpected(std::move(*problem));
    if (auto problem = readOne(ticketName, maximumSignatureSize, seal.ticket)) return unexpected(std::move(*problem));
    return seal;
}

}  // namespace norv
