// Every item below a bundle folder, read without following symbolic links: folders, regular
// files with their executable bit and links with their text, and on request the SHA-256 of each
// file. A check takes one snapshot and compares it with the manifests of the bundle and of the
// bundles nested in it, so each file is read once; a file whose digest was recorded while it was
// written, and that is unchanged since, is not read at all.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "adapters/linux/system/BundleFolder.h"
#include "adapters/linux/codesign/CodeSealManifest.h"
#include "adapters/linux/codesign/CodeSealProblem.h"
#include "adapters/linux/codesign/RecordedDigests.h"
#include "foundation/Expected.h"

namespace norv {

class BundleSnapshot {
public:
    struct Entry {
        CodeSealManifest::Item item;             // sha256 empty until hashed
        std::optional<std::string> readProblem;  // why a file could not be hashed
        struct stat status {};                   // as the walk found the item
    };

    // Walks the whole folder. Fails on an item that is neither folder, file nor link, on a folder
    // that cannot be listed and on folders nested absurdly deep. A file unchanged since its digest
    // was recorded in `recorded` takes that digest and counts as hashed.
    static Expected<BundleSnapshot, CodeSealProblem> take(const BundleFolder& folder,
                                                          const RecordedDigests* recorded = nullptr);

    const std::map<std::string, Entry>& entries() const { return entries_; }

    // Hashes every file not hashed yet, spread over up to threads threads. A file that cannot be
    // read keeps an empty hash and records why.
    void hashFiles(const BundleFolder& folder, unsigned threads);

    // Records the digest of every hashed file with its state as the walk found it, so that a later
    // check of the unchanged file need not read it.
    void recordDigests(RecordedDigests& into) const;

private:
    std::map<std::string, Entry> entries_;
};

}  // namespace norv
