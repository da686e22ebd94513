#include "adapters/linux/codesign/CodeSealer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "adapters/linux/system/BundleFolder.h"
#include "adapters/linux/codesign/BundleSnapshot.h"
#include "adapters/linux/codesign/CmsDetachedSignature.h"
#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealValidator.h"
#include "adapters/linux/codesign/NotaryTicket.h"

namespace norv::CodeSealer {
namespace {

namespace fs = std::filesystem;
using ItemType = CodeSealManifest::ItemType;

std::string errnoText(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// The bundle's seal folder, made when missing; a link in its place is refused.
Expected<FileDescriptor, std::string> openSealFolder(const BundleFolder& bundle) {
    auto contents = bundle.openItem("Contents", O_RDONLY | O_DIRECTORY);
    if (!contents) return unexpected(bundle.path().string() + " is not a bundle: it has no Contents folder");
    const std::string name(fs::path(CodeSealManifest::sealFolder).filename());
    if (::mkdirat(contents->get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return unexpected(errnoText(std::string(CodeSealManifest::sealFolder) + " cannot be made", errno));
    }
    FileDescriptor folder(::openat(contents->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return unexpected(errnoText(std::string(CodeSealManifest::sealFolder) + " cannot be opened", errno));
    return folder;
}

Expected<void, std::string> removeSealFile(int sealFolder, std::string_view name) {
    const std::string file(name);
    if (::unlinkat(sealFolder, file.c_str(), 0) != 0 && errno != ENOENT)
        return unexpected(errnoText("the old " + file + " cannot be removed", errno));
    return {};
}

// Written beside the final name and renamed over it, so a reader sees the old file or the new.
Expected<void, std::string> writeSealFile(int sealFolder, std::string_view name, ByteView content) {
    const std::string file(name);
    const std::string temporary = "." + file + ".new";
    ::unlinkat(sealFolder, temporary.c_str(), 0);
    FileDescriptor out(
        ::openat(sealFolder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) return unexpected(errnoText(file + " cannot be written", errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(out.get(), content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            const int error = errno;
            ::unlinkat(sealFolder, temporary.c_str(), 0);
            return unexpected(errnoText(file + " cannot be written", error));
        }
        written += static_cast<std::size_t>(count);
    }
    if (::renameat(sealFolder, temporary.c_str(), sealFolder, file.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(sealFolder, temporary.c_str(), 0);
        return unexpected(errnoText(file + " cannot be written", error));
    }
    return {};
}

Expected<void, std::string> requireNestedSeals(const BundleSnapshot& snapshot, const fs::path& bundle,
                                               unsigned hashingThreads) {
    const CodeSealValidator validator(hashingThreads);
    for (const auto folder : CodeSealValidator::nestedCodeFolders) {
        const std::string parent = std::string(folder) + "/";
        for (const auto& entry : snapshot.entries()) {
            const std::string& path = entry.path;
            if (entry.type != ItemType::folder || !path.starts_with(parent) ||
                path.find('/', parent.size()) != std::string::npos) {
                continue;
            }
            auto nested = BundleFolder::open(bundle / path);
            if (!nested) return unexpected(errnoText("nested code " + path + " cannot be opened", nested.error()));
            auto sealed = validator.validate(*nested, true);
            if (!sealed) {
                return unexpected("nested code " + path +
                                  " must be sealed first and hold: " + sealed.error().description);
            }
        }
    }
    return {};
}

}  // namespace

Expected<void, std::string> seal(const fs::path& bundle, std::string_view identifier,
                                 const CodeSigningIdentity* identity, unsigned hashingThreads,
                                 RecordedDigests* digests) {
    if (identifier.empty()) return unexpected(std::string("the signing identifier is empty"));
    auto folder = BundleFolder::open(bundle);
    if (!folder) return unexpected(errnoText(bundle.string() + " cannot be opened", folder.error()));
    auto sealFolder = openSealFolder(*folder);
    if (!sealFolder) return unexpected(sealFolder.error());
    for (const auto name : {CodeSeal::manifestName, CodeSeal::signatureName, CodeSeal::ticketName}) {
        if (auto removed = removeSealFile(sealFolder->get(), name); !removed) return removed;
    }

    auto snapshot = BundleSnapshot::take(*folder);
    if (!snapshot) return unexpected(snapshot.error().description);
    if (auto nested = requireNestedSeals(*snapshot, bundle, hashingThreads); !nested) return nested;
    snapshot->hashFiles(*folder, hashingThreads);

    const std::string sealFolderPath(CodeSealManifest::sealFolder);
    std::map<std::string, CodeSealManifest::Item> items;
    for (const auto& entry : snapshot->entries()) {
        const std::string& path = entry.path;
        if (path == sealFolderPath) continue;
        if (path.starts_with(sealFolderPath + "/")) return unexpected(path + " is not part of a seal; remove it first");
        if (entry.readProblem) return unexpected(*entry.readProblem);
        items.emplace_hint(items.end(), path, entry.item());
    }
    const CodeSealManifest manifest(std::string(identifier), std::move(items));
    if (const auto link = manifest.firstLinkLeadingOut())
        return unexpected(*link + " is a symbolic link that leads out of the bundle");
    const Bytes manifestBytes = manifest.serialized();

    std::optional<Bytes> signature;
    if (identity != nullptr) {
        auto signed_ = CmsDetachedSignature::sign(manifestBytes, identity->key.get(), identity->certificate.get(),
                                                  identity->intermediates.get());
        if (!signed_) return unexpected("the manifest cannot be signed: " + signed_.error());
        signature = std::move(*signed_);
    }
    if (auto written = writeSealFile(sealFolder->get(), CodeSeal::manifestName, manifestBytes); !written)
        return written;
    if (signature) {
        if (auto written = writeSealFile(sealFolder->get(), CodeSeal::signatureName, *signature); !written)
            return written;
    }
    if (digests != nullptr) {
        snapshot->recordDigests(*digests);
        digests->settle();
    }
    return {};
}

Expected<void, std::string> staple(const fs::path& bundle, const CodeSigningIdentity& notary, unsigned hashingThreads,
                                   const RecordedDigests* digests) {
    auto folder = BundleFolder::open(bundle);
    if (!folder) return unexpected(errnoText(bundle.string() + " cannot be opened", folder.error()));
    auto sealed = CodeSealValidator(hashingThreads, digests).validate(*folder, true);
    if (!sealed) return unexpected("the seal does not hold: " + sealed.error().description);
    auto ticket = NotaryTicket::make(sealed->manifestBytes, notary.key.get(), notary.certificate.get(),
                                     notary.intermediates.get());
    if (!ticket) return unexpected("the ticket cannot be signed: " + ticket.error());
    auto sealFolder = openSealFolder(*folder);
    if (!sealFolder) return unexpected(sealFolder.error());
    return writeSealFile(sealFolder->get(), CodeSeal::ticketName, *ticket);
}

}  // namespace norv::CodeSealer
