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
    // The item's own attributes, as the file manager gives them: a symbolic link is not followed.
    struct stat attributes {};
    if (::lstat(fileAt.c_str(), &attributes) != 0)
        return unexpected(Failure::unreadable(posixError(errno).localizedDescription));
    const std::int64_t size = static_cast<std::int64_t>(attributes.st_size);
    if (size != against.size) return unexpected(Failure::size(size, against.size));

    Expected<Bytes, PlatformError> digest = sha512(fileAt);
    if (!digest) return unexpected(Failure::unreadable(digest.error().localizedDescription));
    if (!constantTimeEqual(*digest, against.sha512)) return unexpected(Failure::checksum());
    return {};
}

Expected<Bytes, PlatformError> sha512(const std::filesystem::path& ofFileAt) {
    const FileDescriptor file(::open(ofFileAt.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return unexpected(posixError(errno));

    Sha512 digest;
    Bytes chunk(chunkBytes);
    while (true) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return unexpected(posixError(errno));
        }
        if (count == 0) break;
        digest.update(ByteView(chunk.data(), static_cast<std::size_t>(count)));
    }
    return digest.finish();
}

bool constantTimeEqual(ByteView a, ByteView b) { return constantTimeEquals(a, b); }

}  // namespace norv::UpdateVerifier
