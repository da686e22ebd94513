#include "update_core/UpdateVerifier.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Digest.h"

namespace norv::UpdateVerifier {
namespace {

constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";

PlatformError posixError(int code) {
    return PlatformError{std::string(posixErrorDomain), code, std::system_category().message(code)};
}

// Closes the descriptor on every way out; an error while closing changes nothing read.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Reads the open file from its current offset to its end in 1 MiB chunks.
Expected<Bytes, PlatformError> sha512(int descriptor) {
    Sha512 digest;
    Bytes chunk(chunkBytes);
    while (true) {
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return unexpected(posixError(errno));
        }
        if (count == 0) break;
        digest.update(ByteView(chunk.data(), static_cast<std::size_t>(count)));
    }
    return digest.finish();
}

}  // namespace

std::string Failure::description() const {
    switch (kind_) {
    case Kind::size:
        return "the download is " + std::to_string(actual_) + " bytes, the feed says " + std::to_string(expected_);
    case Kind::unreadable:
        return "the download could not be read: " + errorText_;
    case Kind::checksum:
        return "the download's SHA-512 does not match the feed";
    }
    return {};
}

Expected<void, Failure> verify(const std::filesystem::path& fileAt, const UpdateInfo& against) {
    return verify(fileAt, against, std::nullopt);
}

Expected<void, Failure> verify(const std::filesystem::path& fileAt, const UpdateInfo& against,
                               const std::optional<WrittenFileDigest>& written) {
    // The item's own attributes, as the file manager gives them: a symbolic link is not followed.
    struct stat attributes {};
    if (::lstat(fileAt.c_str(), &attributes) != 0)
        return unexpected(Failure::unreadable(posixError(errno).localizedDescription));
    const std::int64_t size = static_cast<std::int64_t>(attributes.st_size);
    if (size != against.size) return unexpected(Failure::size(size, against.size));

    const FileDescriptor file(::open(fileAt.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return unexpected(Failure::unreadable(posixError(errno).localizedDescription));
    // The written digest stands for the open file only when that file is the item whose size was
    // tested and still the one the download wrote.
    struct stat opened {};
    const bool sameFile = ::fstat(file.get(), &opened) == 0 && opened.st_dev == attributes.st_dev &&
                          opened.st_ino == attributes.st_ino;
    Expected<Bytes, PlatformError> digest =
        written && sameFile && written->describes(opened) ? Expected<Bytes, PlatformError>(written->sha512)
                                                          : sha512(file.get());
    if (!digest) return unexpected(Failure::unreadable(digest.error().localizedDescription));
    if (!constantTimeEqual(*digest, against.sha512)) return unexpected(Failure::checksum());
    return {};
}

Expected<Bytes, PlatformError> sha512(const std::filesystem::path& ofFileAt) {
    const FileDescriptor file(::open(ofFileAt.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return unexpected(posixError(errno));
    return sha512(file.get());
}

bool constantTimeEqual(ByteView a, ByteView b) { return constantTimeEquals(a, b); }

}  // namespace norv::UpdateVerifier
