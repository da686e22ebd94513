// Whether a downloaded archive is the one the feed announced: exactly its size, then exactly
// its SHA-512. The file is read in 1 MiB chunks, so memory stays flat for any archive size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/WrittenFileDigest.h"
#include "update_core/UpdateInfo.h"

namespace norv::UpdateVerifier {

inline constexpr std::size_t chunkBytes = 1048576;

class Failure {
public:
    enum class Kind { size, unreadable, checksum };

    static Failure size(std::int64_t actual, std::int64_t expected) { return {Kind::size, actual, expected, {}}; }
    static Failure unreadable(std::string errorText) { return {Kind::unreadable, 0, 0, std::move(errorText)}; }
    static Failure checksum() { return {Kind::checksum, 0, 0, {}}; }

    Failure() = default;

    Kind kind() const { return kind_; }
    std::int64_t actual() const { return actual_; }      // size
    std::int64_t expected() const { return expected_; }  // size
    const std::string& errorText() const { return errorText_; }  // unreadable

    std::string description() const;

    friend bool operator==(const Failure&, const Failure&) = default;

private:
    Failure(Kind kind, std::int64_t actual, std::int64_t expected, std::string errorText)
        : kind_(kind), actual_(actual), expected_(expected), errorText_(std::move(errorText)) {}

    Kind kind_ = Kind::checksum;
    std::int64_t actual_ = 0;
    std::int64_t expected_ = 0;
    std::string errorText_;
};

// Success when the file has the announced size and digest. A file of the wrong size is never
// hashed. Never throws.
Expected<void, Failure> verify(const std::filesystem::path& fileAt, const UpdateInfo& against);
// The same, taking the SHA-512 that the download took of the bytes it wrote in place of reading
// the file again, but only while the file is that same file with nothing written since (same
// device, inode, size and modification time); otherwise the file is read as above.
Expected<void, Failure> verify(const std::filesystem::path& fileAt, const UpdateInfo& against,
                               const std::optional<WrittenFileDigest>& written);

// The 64-byte SHA-512 of the file's contents, or the file system's error.
Expected<Bytes, PlatformError> sha512(const std::filesystem::path& ofFileAt);

// Equal length and content, in time that depends only on the length.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace norv::UpdateVerifier
