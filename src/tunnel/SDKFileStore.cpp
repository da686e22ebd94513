// The file store of the SDK files, in the application-group container.
//
// Excluded from backups: Linux has no system-wide resource value for it, so the mark is the
// freedesktop.org extended attribute "user.xdg.robots.backup" set to "false", which backup tools
// that follow the shared conventions honour. A file system that cannot hold user attributes
// cannot carry the mark either; there the write succeeds unmarked.
#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "foundation/Uuid.h"
#include "tunnel/SDKFiles.h"

namespace norv::SDKFiles {

namespace {

constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
constexpr const char* backupAttribute = "user.xdg.robots.backup";
constexpr std::string_view backupExcluded = "false";
constexpr int temporaryNameAttempts = 8;

PlatformError posixError(int number) {
    return PlatformError{std::string(posixErrorDomain), number, std::generic_category().message(number)};
}

PlatformError posixError(const std::error_code& error) { return posixError(error.value()); }

// The container's folder with `path` appended: a leading "/" stays inside the container.
std::filesystem::path target(const std::filesystem::path& container, std::string_view path) {
    return container / std::filesystem::path(path).relative_path();
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    // Closes now and answers errno of a failed close, 0 on success.
    int close() {
        if (descriptor_ < 0) return 0;
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int descriptor_;
};

int writeAll(int descriptor, ByteView data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t result = ::write(descriptor, data.data() + written, data.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(result);
    }
    return 0;
}

// Writes a sibling temporary file and renames it over the target, so that a reader sees the old
// content or the new, never a part.
Expected<void, PlatformError> writeAtomically(const std::filesystem::path& destination, ByteView data) {
    std::filesystem::path temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < temporaryNameAttempts && descriptor < 0; ++attempt) {
        temporary = destination;
        temporary += "." + Uuid::random().uuidString() + ".tmp";
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) return unexpected(posixError(errno));
    }
    if (descriptor < 0) return unexpected(posixError(EEXIST));

    Descriptor file(descriptor);
    int failure = writeAll(file.get(), data);
    if (failure == 0 && ::fsync(file.get()) != 0) failure = errno;
    if (const int closed = file.close(); failure == 0) failure = closed;
    if (failure == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return unexpected(posixError(failure));
    }
    return {};
}

Expected<void, PlatformError> markExcludedFromBackups(const std::filesystem::path& file) {
    if (::setxattr(file.c_str(), backupAttribute, backupExcluded.data(), backupExcluded.size(), 0) == 0) return {};
    if (errno == ENOTSUP) return {};
    return unexpected(posixError(errno));
}

}  // namespace

Expected<std::filesystem::path, PlatformError> container(const Folders& folders, std::string_view appGroup) {
    std::optional<std::filesystem::path> folder = folders.groupContainer(appGroup);
    if (!folder) return unexpected(posixError(ENOENT));
    return *folder;
}

Expected<void, PlatformError> write(const Folders& folders, ByteView data, std::string_view path,
                                    std::string_view appGroup) {
    Expected<std::filesystem::path, PlatformError> folder = container(folders, appGroup);
    if (!folder) return unexpected(std::move(folder).error());
    const std::filesystem::path destination = target(*folder, path);

    std::error_code error;
    std::filesystem::create_directories(destination.parent_path(), error);
    if (error) return unexpected(posixError(error));

    if (auto written = writeAtomically(destination, data); !written) return written;
    return markExcludedFromBackups(destination);
}

Expected<Bytes, PlatformError> read(const Folders& folders, std::string_view path, std::string_view appGroup) {
    Expected<std::filesystem::path, PlatformError> folder = container(folders, appGroup);
    if (!folder) return unexpected(std::move(folder).error());
    const std::filesystem::path source = target(*folder, path);

    Descriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return unexpected(posixError(errno));
    Bytes content;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return unexpected(posixError(errno));
        }
        if (count == 0) break;
        content.insert(content.end(), buffer, buffer + count);
    }
    return content;
}

void remove(const Folders& folders, std::string_view path, std::string_view appGroup) {
    Expected<std::filesystem::path, PlatformError> folder = container(folders, appGroup);
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::remove(target(*folder, path), ignored);
}

}  // namespace norv::SDKFiles
