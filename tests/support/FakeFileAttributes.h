// File attributes a test sets: items are readable when they exist and writable unless the test
// says otherwise (tests often run with every right), and extended attributes live in the fake,
// per path. Safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/FileAttributes.h"

namespace norv {

class FakeFileAttributes final : public FileAttributes {
public:
    bool isReadable(const std::filesystem::path& path) const override;
    bool isWritable(const std::filesystem::path& path) const override;
    bool removeExtendedAttribute(const std::filesystem::path& path, std::string_view name) override;

    void setWritable(const std::filesystem::path& path, bool writable);
    void setExtendedAttribute(const std::filesystem::path& path, std::string_view name);
    bool hasExtendedAttribute(const std::filesystem::path& path, std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> unwritable_;
    std::map<std::filesystem::path, std::set<std::string, std::less<>>> attributes_;
};

}  // namespace norv
