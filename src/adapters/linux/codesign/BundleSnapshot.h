// Every item below a bundle folder, read without following symbolic links: folders, regular
// files with their executable bit and links with their text, and on request the SHA-256 of each
// file. A check takes one snapshot and compares it with the manifests of the bundle and of the
// bundles nested in it, so each file is read once; a file whose digest was recorded while it was
// written, and that is unchanged since, is not read at all.
//
// A bundle may hold tens of thousands of files, all held here while they are checked, so an
// entry keeps only what the check compares: its digest as bytes and a file's state as it decides
// whether a recorded digest still holds.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/system/BundleFolder.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealProblem.h"
#include "adapters/linux/codesign/FileState.h"
#include "adapters/linux/codesign/RecordedDigests.h"
#include "foundation/Expected.h"

namespace norv {

class BundleSnapshot {
public:
    struct Entry {
        std::string path;
        std::string target;                        // symbolic links: the link's text
        std::unique_ptr<std::string> readProblem;  // why a file could not be hashed
        FileState state;                           // files, as the walk found them
        Sha256Digest sha256{};                     // files, once hashed
        CodeSealManifest::ItemType type = CodeSealManifest::ItemType::file;
        bool executable = false;  // files
        bool hashed = false;      // files

        // The entry as a manifest item, its digest in hex (empty until hashed).
        CodeSealManifest::Item item() const;
    };
    using Entries = std::vector<Entry>;

    // Walks the whole folder. Fails on an item that is neither folder, file nor link, on a folder
    // that cannot be listed and on folders nested absurdly deep. A file unchanged since its digest
    // was recorded in `recorded` takes that digest and counts as hashed.
    static Expected<BundleSnapshot, CodeSealProblem> take(const BundleFolder& folder,
                                                          const RecordedDigests* recorded = nullptr);

    // In byte order of their paths.
    const Entries& entries() const { return entries_; }
    // The entry at path, or none.
    const Entry* find(std::string_view path) const;

    // Hashes every file not hashed yet, spread over up to threads threads. A file that cannot be
    // read stays unhashed and records why. Once `stop` (when given) turns true, the files not
    // begun yet are left unhashed. Only the digests and read problems of files change, so the
    // rest of every entry may be read meanwhile.
    void hashFiles(const BundleFolder& folder, unsigned threads, const std::atomic<bool>* stop = nullptr);
    // Whether a file is left to hash.
    bool hasUnhashedFiles() const;

    // Records the digest of every hashed file with its state as the walk found it, so that a later
    // check of the unchanged file need not read it.
    void recordDigests(RecordedDigests& into) const;

private:
    Entries entries_;
};

}  // namespace norv
