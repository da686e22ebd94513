#include "adapters/linux/codesign/CodeSealValidator.h"

#include <vector>

#include "adapters/linux/codesign/BundleSnapshot.h"
#include "adapters/linux/codesign/CodeSeal.h"
#include "adapters/linux/codesign/CodeSealStatus.h"

namespace norv {
namespace {

using Item = CodeSealManifest::Item;
using ItemType = CodeSealManifest::ItemType;
using Entries = std::map<std::string, BundleSnapshot::Entry>;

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
    return {entries.lower_bound(start), entries.lower_bound(end)};
}

// Whether an entry at a path relative to its bundle belongs to the bundle's own seal, which the
// manifest cannot name; anything else in the seal folder is a problem.
Expected<bool, CodeSealProblem> isOwnSealEntry(std::string_view relative, const Item& item) {
    const std::string_view folder = CodeSealManifest::sealFolder;
    if (relative == folder) {
        if (item.type != ItemType::folder) return unexpected(resourceProblem(item.path + " is not a folder"));
        return true;
    }
    if (!relative.starts_with(folder) || relative.size() <= folder.size() || relative[folder.size()] != '/')
        return false;
    const auto name = relative.substr(folder.size() + 1);
    if (item.type == ItemType::file && CodeSeal::isSealFileName(name)) return true;
    return unexpected(resourceProblem(item.path + " is not part of the seal"));
}

std::optional<CodeSealProblem> differenceInStructure(const Item& sealed, const Item& found) {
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

// Every item of the bundle at prefix against its manifest, without contents.
std::optional<CodeSealProblem> compareStructure(const Entries& entries, std::string_view prefix,
                                                const CodeSealManifest& manifest) {
    auto [found, foundEnd] = entriesBelow(entries, prefix);
    const std::size_t skip = prefix.empty() ? 0 : prefix.size() + 1;
    auto sealed = manifest.items().begin();
    const auto sealedEnd = manifest.items().end();
    while (found != foundEnd || sealed != sealedEnd) {
        std::string_view relative;
        if (found != foundEnd) {
            relative = std::string_view(found->first).substr(skip);
            auto own = isOwnSealEntry(relative, found->second.item);
            if (!own) return own.error();
            if (*own) {
                ++found;
                continue;
            }
        }
        if (found == foundEnd || (sealed != sealedEnd && sealed->first < relative)) {
            return resourceProblem(joined(prefix, sealed->first) + " is sealed but missing");
        }
        if (sealed == sealedEnd || relative < sealed->first) {
            return resourceProblem(found->first + " was added and is not sealed");
        }
        if (auto difference = differenceInStructure(sealed->second, found->second.item)) return difference;
        ++found;
        ++sealed;
    }
    return std::nullopt;
}

std::optional<CodeSealProblem> compareContents(const Entries& entries, std::string_view prefix,
                                               const CodeSealManifest& manifest) {
    for (const auto& [relative, item] : manifest.items()) {
        if (item.type != ItemType::file) continue;
        const auto& entry = entries.at(joined(prefix, relative));
        if (entry.readProblem) return resourceProblem(*entry.readProblem);
        if (entry.item.sha256 != item.sha256) return resourceProblem(entry.item.path + " was modified after sealing");
    }
    return std::nullopt;
}

CodeSealProblem asNestedProblem(std::string_view prefix, const CodeSealProblem& inner) {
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
            const std::string_view rest = std::string_view(entry->first).substr(parent.size() + 1);
            if (entry->second.item.type == ItemType::folder && rest.find('/') == std::string_view::npos) {
                out.push_back(entry->first);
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
    auto manifest = CodeSealManifest::parse(*seal->manifest);
    if (!manifest)
        return CodeSealProblem{CodeSealStatus::badObjectFormat,
                               "the sealed manifest is malformed: " + manifest.error()};
    if (const auto link = manifest->firstLinkLeadingOut()) {
        return CodeSealProblem{CodeSealStatus::invalidSymlink,
                               joined(prefix, *link) + " is a symbolic link that leads out of the bundle"};
    }
    if (auto problem = compareStructure(entries, prefix, *manifest)) return problem;
    checked.push_back(
        {prefix, {std::move(*seal->manifest), std::move(*manifest), std::move(signer), std::move(seal->ticket)}});

    if (!checkNestedCode) return std::nullopt;
    for (const auto& nested : nestedBundles(entries, prefix)) {
        if (auto problem = checkStructure(folder, entries, nested, checkNestedCode, checked)) {
            return asNestedProblem(nested, *problem);
        }
    }
    return std::nullopt;
}

}  // namespace

Expected<CodeSealValidator::Sealed, CodeSealProblem> CodeSealValidator::validate(const BundleFolder& bundle,
                                                                                 bool checkNestedCode) const {
    // An unsigned bundle is told apart before anything else of it is read. The seal read here is
    // let go at once: the structure check reads it again, and a large bundle's manifest would
    // otherwise be held twice beside the snapshot.
    if (auto seal = CodeSeal::read(bundle, ""); seal && seal->empty()) {
        return unexpected(
            CodeSealProblem{CodeSigningStatus::unsigned_, "there is no seal in " + CodeSeal::folderOf("")});
    }
    auto snapshot = BundleSnapshot::take(bundle, recorded_);
    if (!snapshot) return unexpected(std::move(snapshot).error());
    std::vector<CheckedBundle> checked;
    if (auto problem = checkStructure(bundle, snapshot->entries(), "", checkNestedCode, checked)) {
        return unexpected(std::move(*problem));
    }
    snapshot->hashFiles(bundle, hashingThreads_);
    for (const auto& one : checked) {
        if (auto problem = compareContents(snapshot->entries(), one.prefix, one.sealed.manifest)) {
            return unexpected(one.prefix.empty() ? std::move(*problem) : asNestedProblem(one.prefix, *problem));
        }
    }
    return std::move(checked.front().sealed);
}

}  // namespace norv
