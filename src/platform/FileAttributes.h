// File access rights and extended attributes, beyond what the standard library offers.
// Called from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace norv {

class FileAttributes {
public:
    virtual ~FileAttributes() = default;
    // Whether this process may read the item, or write into it (access tests with its real user).
    virtual bool isReadable(const std::filesystem::path& path) const = 0;
    virtual bool isWritable(const std::filesystem::path& path) const = 0;
    // Removes the extended attribute from the item itself, never through a symbolic link;
    // answers whether an attribute was removed.
    virtual bool removeExtendedAttribute(const std::filesystem::path& path, std::string_view name) = 0;
};

}  // namespace norv
