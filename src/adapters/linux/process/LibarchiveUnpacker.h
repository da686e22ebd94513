// Unpacks zip archives in this process with libarchive, under the same rules bsdtar keeps for
// BsdtarUnpacker: entries whose path holds "..", is absolute, or leads through a symbolic link,
// and hard links to anything outside, are refused; owners, ACLs and file flags never come from
// the archive, nor the modes `UnpackedModes` forbids; extended attributes do.
//
// Each regular file, once written, is read back by a few SHA-256 workers while the next ones are
// written, and the digest is recorded in `digests` with the state of the file, so the signature
// check that follows need not read the bundle again. A failed entry is reported and the rest unpacked, as bsdtar
// does; the outcome then has status 1 and one line per failure. Names the archive marks as UTF-8
// unpack to their bytes whatever the process's locale, as bsdtar's do under a UTF-8 locale; an
// entry whose name cannot be read is skipped as a failed one.
//
// Threading: one unpack at a time per object; each runs on a thread of its own, with its own
// working folder and locale, so the caller's process keeps its working folder, umask and locale.
#pragma once

#include "adapters/linux/codesign/RecordedDigests.h"
#include "platform/ArchiveUnpacker.h"

namespace norv {

class LibarchiveUnpacker final : public ArchiveUnpacker {
public:
    // `digests` outlives this object; each unpack forgets what an earlier one recorded.
    LibarchiveUnpacker(RecordedDigests& digests, unsigned hashingThreads)
        : digests_(digests), hashingThreads_(hashingThreads) {}

    std::string_view toolName() const override { return "libarchive"; }
    Expected<Outcome, PlatformError> unpack(const std::filesystem::path& archive,
                                            const std::filesystem::path& into) override;

private:
    RecordedDigests& digests_;
    unsigned hashingThreads_;
};

}  // namespace norv
