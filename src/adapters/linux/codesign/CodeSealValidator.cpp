#include "adapters/linux/codesign/CodeSealValidator.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <system_error>
#include <vector>

#include "adapters/linux/codesign/BundleSnapshot.h"
#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealStatus.h"

namespace norv {
namespace {

using Item = CodeSealManifest::Item;
using ItemType = CodeSealManifest::ItemType;
using Entry = BundleSnapshot::Entry;
using Entries = BundleSnapshot::Entries;

// A bundle whose structure has passed, kept for the comparison of contents; the prefix is empty
// for the outermost one.
struct CheckedBundle {
    std::string prefix;
    CodeSealValidator::Sealed sealed;
};

std::string joined(std::string_view prefix, std::string_view relative) {
    return prefix.empty() ? std::string(relative) : std::string(prefix) + "/" + std::string(relative);
}

std::string_view typeName(ItemType type) {
    switch (type) {
    case ItemType::folder: return "folder";
    case ItemType::file: return "file";
    case ItemType::symlink: return "symbolic link";
    }
    return {};
}

CodeSealProblem resourceProblem(std::string description) {
    return {CodeSigningStatus::resourcesInvalid, std::move(description)};
}

// The snapshot's entries below prefix, in path order.
std::pair<Entries::const_iterator, Entries::const_iterator> entriesBelow(const Entries& entries,
                                                                         std::string_view prefix) {
    if (prefix.empty()) return {entries.begin(), entries.end()};
    const std::string start = std::string(prefix) + "/";
    const std::string end = std::string(prefix) + "0";  // '0' follows '/' in byte order
    const auto before = [](const Entry& entry, const std::string& path) { return entry.path < path; };
    return {std::lower_bound(entries.begin(), entries.end(), start, before),
            std::lower_bound(entries.begin(), entries.end(), end, before)};
}

// Whether an entry at a path relative to its bundle belongs to the bundle's own seal, which the
// manifest cannot name; anything else in the seal folder is a problem.
Expected<bool, CodeSealProblem> isOwnSealEntry(std::string_view relative, const Entry& entry) {
    const std::string_view folder = CodeSealManifest::sealFolder;
    if (relative == folder) {
        if (entry.type != ItemType::folder) return unexpected(resourceProblem(entry.path + " is not a folder"));
        return true;
    }
    if (!relative.starts_with(folder) || relative.size() <= folder.size() || relative[folder.size()] != '/')
        return false;
    const auto name = relative.substr(folder.size() + 1);
    if (entry.type == ItemType::file && CodeSeal::isSealFileName(name)) return true;
    return unexpected(resourceProblem(entry.path + " is not part of the seal"));
}

std::optional<CodeSealProblem> differenceInStructure(const Item& sealed, const Entry& found) {
    if (sealed.type != found.type) {
        return resourceProblem(found.path + " was a " + std::string(typeName(sealed.type)) +
                               " when sealed and is now a " + std::string(typeName(found.type)));
    }
    if (sealed.type == ItemType::file && sealed.executable != found.executable) {
        return resourceProblem(found.path + (found.executable ? " became executable" : " is no longer executable") +
                               " after sealing");
    }
    if (sealed.type == ItemType::symlink && sealed.target != found.target) {
        return resourceProblem(found.path + " links to " + found.target + ", not to the sealed " + sealed.target);
    }
    return std::nullopt;
}

// Every item of the bundle at prefix against its manifest (accepted already), without contents:
// both are in path order, so they are walked side by side.
std::optional<CodeSealProblem> compareStructure(const Entries& entries, std::string_view prefix,
                                                const Bytes& manifestBytes) {
    auto [found, foundEnd] = entriesBelow(entries, prefix);
    const std::size_t skip = prefix.empty() ? 0 : prefix.size() + 1;
    std::optional<CodeSealProblem> problem;
    // The next entry that is not part of the bundle's own seal, or the end; a problem on the way.
    const auto nextFound = [&]() -> bool {
        for (; found != foundEnd; ++found) {
            auto own = isOwnSealEntry(std::string_view(found->path).substr(skip), *found);
            if (!own) {
                problem = own.error();
                return false;
            }
            if (!*own) return true;
        }
        return true;
    };
    CodeSealManifest::readAccepted(manifestBytes, [&](const Item& sealed) {
        if (!nextFound()) return false;
        const std::string_view relative =
            found != foundEnd ? std::string_view(found->path).substr(skip) : std::string_view();
        if (found == foundEnd || sealed.path < relative) {
            problem = resourceProblem(joined(prefix, sealed.path) + " is sealed but missing");
        } else if (relative < sealed.path) {
            problem = resourceProblem(found->path + " was added and is not sealed");
        } else {
            problem = differenceInStructure(sealed, *found);
            ++found;
        }
        return !problem;
    });
    if (problem) return problem;
    if (!nextFound()) return problem;
    if (found != foundEnd) return resourceProblem(found->path + " was added and is not sealed");
    return std::nullopt;
}

std::optional<CodeSealProblem> compareContents(const BundleSnapshot& snapshot, std::string_view prefix,
                                               const Bytes& manifestBytes) {
    // The structure holds, so every sealed file has its entry, in the same order.
    auto [found, foundEnd] = entriesBelow(snapshot.entries(), prefix);
    const std::size_t skip = prefix.empty() ? 0 : prefix.size() + 1;
    const auto relative = [&] { return std::string_view(found->path).substr(skip); };
    std::optional<CodeSealProblem> problem;
    CodeSealManifest::readAccepted(manifestBytes, [&](const Item& sealed) {
        if (sealed.type != ItemType::file) return true;
        while (found != foundEnd && relative() < sealed.path) ++found;
        const Entry* entry = found != foundEnd && relative() == sealed.path ? &*found : nullptr;
        if (entry == nullptr) {  // the structure check found it; only a fault here loses it
            problem = resourceProblem(joined(prefix, sealed.path) + " is sealed but missing");
        } else if (entry->readProblem) {
            problem = resourceProblem(*entry->readProblem);
        } else if (!entry->hashed || RecordedDigests::fromHex(sealed.sha256) != entry->sha256) {
            problem = resourceProblem(entry->path + " was modified after sealing");
        }
        return !problem;
    });
    return problem;
}

CodeSealProblem asNestedProblem(std::string_view prefix, const CodeSealProblem& inner) {
    // Applies to the bundle directly inside. One level further out the status is already
    // unsignedNestedCode, so it becomes badNestedCode: "nested code A is not valid: nested code
    // A/.../B is not signed".
    if (inner.status == CodeSigningStatus::unsigned_) {
        return {CodeSealStatus::unsignedNestedCode, "nested code " + std::string(prefix) + " is not signed"};
    }
    return {CodeSealStatus::badNestedCode,
            "nested code " + std::string(prefix) + " is not valid: " + inner.description};
}

std::vector<std::string> nestedBundles(const Entries& entries, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto folder : CodeSealValidator::nestedCodeFolders) {
        const auto parent = joined(prefix, folder);
        for (auto [entry, end] = entriesBelow(entries, parent); entry != end; ++entry) {
            const std::string_view rest = std::string_view(entry->path).substr(parent.size() + 1);
            if (entry->type == ItemType::folder && rest.find('/') == std::string_view::npos) {
                out.push_back(entry->path);
            }
        }
    }
    return out;
}

// The seal of the bundle at prefix and of its nested bundles, all but the contents of files.
std::optional<CodeSealProblem> checkStructure(const BundleFolder& folder, const Entries& entries,
                                              const std::string& prefix, bool checkNestedCode,
                                              std::vector<CheckedBundle>& checked) {
    auto seal = CodeSeal::read(folder, prefix);
    if (!seal) return seal.error();
    const auto sealFolder = CodeSeal::folderOf(prefix);
    if (seal->empty()) return CodeSealProblem{CodeSigningStatus::unsigned_, "there is no seal in " + sealFolder};
    if (!seal->manifest) {
        return CodeSealProblem{CodeSealStatus::resourcesNotFound,
                               sealFolder + " holds a seal without its " + std::string(CodeSeal::manifestName)};
    }
    std::optional<CmsDetachedSignature::Signer> signer;
    if (seal->signature) {
        auto verified = CmsDetachedSignature::verify(*seal->signature, *seal->manifest);
        if (!verified) {
            return CodeSealProblem{CodeSigningStatus::signatureFailed,
                                   "the signature does not match the sealed manifest: " + verified.error()};
        }
        signer = std::move(*verified);
    }
    // Only folders and links can change where a link leads: files are kept out of the tree the
    // links are followed through, as is every item of a manifest without links.
    std::map<std::string, Item> foldersAndLinks;
    bool holdsLinks = false;
    auto identifier = CodeSealManifest::read(*seal->manifest, [&](const Item& item) {
        if (item.type != ItemType::file) foldersAndLinks.emplace(item.path, item);
        holdsLinks = holdsLinks || item.type == ItemType::symlink;
        return true;
    });
    if (!identifier)
        return CodeSealProblem{CodeSealStatus::badObjectFormat,
                               "the sealed manifest is malformed: " + identifier.error()};
    if (holdsLinks) {
        const CodeSealManifest links(*identifier, std::move(foldersAndLinks));
        if (const auto link = links.firstLinkLeadingOut()) {
            return CodeSealProblem{CodeSealStatus::invalidSymlink,
                                   joined(prefix, *link) + " is a symbolic link that leads out of the bundle"};
        }
    }
    foldersAndLinks.clear();
    if (auto problem = compareStructure(entries, prefix, *seal->manifest)) return problem;
    checked.push_back(
        {prefix, {std::move(*seal->manifest), std::move(*identifier), std::move(seal->signature), std::move(signer),
                  std::move(seal->ticket)}});

    if (!checkNestedCode) return std::nullopt;
    for (const auto& nested : nestedBundles(entries, prefix)) {
        if (auto problem = checkStructure(folder, entries, nested, checkNestedCode, checked)) {
            return asNestedProblem(nested, *problem);
        }
    }
    return std::nullopt;
}

}  // namespace

Expected<CodeSealValidator::Sealed, CodeSealProblem> CodeSealValidator::validate(
    const BundleFolder& bundle, bool checkNestedCode, const std::function<void(const Sealed&)>& whileHashing) const {
    // An unsigned bundle is told apart before anything else of it is read, without reading the
    // seal: the structure check reads it, and a large bundle's manifest would otherwise be read
    // twice, or held twice beside the snapshot.
    if (CodeSeal::absent(bundle, "")) {
        return unexpected(
            CodeSealProblem{CodeSigningStatus::unsigned_, "there is no seal in " + CodeSeal::folderOf("")});
    }
    auto snapshot = BundleSnapshot::take(bundle, recorded_);
    if (!snapshot) return unexpected(std::move(snapshot).error());
    // The files left to hash are read while the seals are verified and compared, which only
    // read what hashing leaves alone; their digests count only once the structure holds, and
    // when it does not, the hashing stops at the next file.
    std::atomic<bool> stopHashing{false};
    std::future<void> hashing;
    if (snapshot->hasUnhashedFiles()) {
        try {
            hashing = std::async(std::launch::async,
                                 [&] { snapshot->hashFiles(bundle, hashingThreads_, &stopHashing); });
        } catch (const std::system_error&) {
            // no thread to spare: the files are hashed after the structure check
        }
    }
    std::vector<CheckedBundle> checked;
    if (auto problem = checkStructure(bundle, snapshot->entries(), "", checkNestedCode, checked)) {
        stopHashing = true;
        if (hashing.valid()) hashing.wait();
        return unexpected(std::move(*problem));
    }
    if (whileHashing) whileHashing(checked.front().sealed);
    if (hashing.valid()) hashing.get();
    snapshot->hashFiles(bundle, hashingThreads_);
    for (const auto& one : checked) {
        if (auto problem = compareContents(*snapshot, one.prefix, one.sealed.manifestBytes)) {
            return unexpected(one.prefix.empty() ? std::move(*problem) : asNestedProblem(one.prefix, *problem));
        }
    }
    return std::move(checked.front().sealed);
}

}  // namespace norv
