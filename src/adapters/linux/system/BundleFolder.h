// A bundle folder held open, and access to the items below it that never follows a symbolic
// link on the way: a bundle is checked as the tree of items it is, so a link swapped in for a
// folder cannot lead a check to files outside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/linux/system/FileDescriptor.h"
#include "foundation/Bytes.h"
#include "foundation/Expected.h"

namespace norv {

class BundleFolder {
public:
    // The folder at path (a link given as the path itself is followed); the errno on failure.
    static Expected<BundleFolder, int> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return folder_.get(); }

    // The item at a relative path ("/" between names, "" for the folder itself), opened with the
    // given open flags, no name on the way (the last one included) followed as a link; the errno
    // on failure.
    Expected<FileDescriptor, int> openItem(std::string_view relative, int flags) const;

    // The whole of a regular file below the folder; none when nothing is there; a description
    // when it is another kind of item, cannot be read or is larger than maximumSize.
    Expected<std::optional<Bytes>, std::string> readFile(std::string_view relative, std::size_t maximumSize) const;

private:
    BundleFolder(std::filesystem::path path, FileDescriptor folder)
        : path_(std::move(path)), folder_(std::move(folder)) {}

    std::filesystem::path path_;
    FileDescriptor folder_;
};

}  // namespace norv
