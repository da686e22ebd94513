// The temporary file a download writes its body to. Incoming pieces are gathered into blocks of
// `blockSize` and written with one write(2) each: small writes cost far more than the copy.
//
// The file is removed when the object goes, unless it was moved away: removal checks that the
// path still names the file this object made, so a file that took over the name is left alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"

namespace norv {

class CurlDownloadFile {
public:
    static constexpr std::size_t blockSize = 1 << 20;

    // A new, empty file readable by its owner only, in `folder`.
    static Expected<std::unique_ptr<CurlDownloadFile>, PlatformError> create(const std::filesystem::path& folder);

    ~CurlDownloadFile();
    CurlDownloadFile(const CurlDownloadFile&) = delete;
    CurlDownloadFile& operator=(const CurlDownloadFile&) = delete;

    // False once a write has failed; the file is incomplete then.
    bool append(std::span<const char> bytes);
    // Writes what is gathered and closes the file; false when that fails.
    bool finish();

    const std::filesystem::path& path() const { return path_; }

private:
    CurlDownloadFile(std::filesystem::path path, int descriptor, dev_t device, ino_t inode);
    bool writeAll(const char* bytes, std::size_t count);
    void close();

    std::filesystem::path path_;
    int descriptor_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<char[]> block_;
    std::size_t filled_ = 0;
    bool failed_ = false;
};

}  // namespace norv
