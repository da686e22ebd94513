// Access tests with access(2) and extended attributes with lremovexattr(2).
//
// Attribute names on this system carry a namespace ("user.", "trusted.", ...); a name without
// one, such as the other platform's quarantine attribute, is one no item can have, so removing
// it removes nothing.
#pragma once

#include "platform/FileAttributes.h"

namespace norv {

class PosixFileAttributes final : public FileAttributes {
public:
    bool isReadable(const std::filesystem::path& path) const override;
    bool isWritable(const std::filesystem::path& path) const override;
    bool removeExtendedAttribute(const std::filesystem::path& path, std::string_view name) override;
};

}  // namespace norv
