// Unpacks zip archives with bsdtar (libarchive-tools): folders, symbolic links, permissions and
// extended attributes are kept, but neither owners nor the modes that `UnpackedModes` forbids
// (group or other write, set-ID bits) come from the archive. bsdtar's own guards refuse entries
// whose path climbs out with "..", or leads through a symbolic link, so nothing lands outside
// the target folder; a leading "/" is dropped.
#pragma once

#include "platform/ArchiveUnpacker.h"

namespace norv {

class BsdtarUnpacker final : public ArchiveUnpacker {
public:
    static constexpr const char* defaultTool = "/usr/bin/bsdtar";

    explicit BsdtarUnpacker(std::filesystem::path tool = defaultTool) : tool_(std::move(tool)) {}

    std::string_view toolName() const override { return "bsdtar"; }
    Expected<Outcome, PlatformError> unpack(const std::filesystem::path& archive,
                                            const std::filesystem::path& into) override;

private:
    std::filesystem::path tool_;
};

}  // namespace norv
