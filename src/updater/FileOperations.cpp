/*
 * Carries out file system changes and reports each failure as a PlatformError naming the paths
 * involved. The private helpers pass plain error codes, which the public functions wrap through
 * error. A copy runs from copyItem through copyTree, which calls itself for folders, to copyFile
 * for the bytes, and renameNew then gives the finished item its real name. moveItem tries that
 * rename directly and falls back to copyItem only between file systems.
 */
#include "updater/FileOperations.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norv::FileOperations {
namespace fs = std::filesystem;
namespace {

// Must be called before anything else can change errno. In the returns below, the code is built
// before the OpenFile destructors close their descriptors, so those cannot disturb it.
std::error_code lastError() { return {errno, std::generic_category()}; }

// An open descriptor, closed when it goes unless closed before (where the close can fail).
class OpenFile {
public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    ~OpenFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }
    // The descriptor is given up before the result is known, so the destructor does not close it a
    // second time even when this fails.
    bool close() { return ::close(std::exchange(descriptor_, -1)) == 0; }

private:
    int descriptor_;
};

// Copies the bytes itself rather than through the standard library, whose copy turns a short
// write (a full disk) into "Input/output error".
std::error_code copyFile(const fs::path& from, const fs::path& to, mode_t mode) {
    const OpenFile in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return lastError();
    // O_EXCL refuses an existing item. Until the bytes are complete only the owner can open the
    // file; fchmod then sets the final mode, which the umask does not reduce.
    OpenFile out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out.valid()) return lastError();
    bool copied = false;
    for (bool ranged = true; ranged;) {
        // Null offsets make both files' own positions advance, so each round continues where the
        // last one ended. One call may copy less than the 1 GiB asked for, hence the loop until it
        // returns 0.
        const ssize_t count = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
        if (count > 0) {
            copied = true;
        } else if (count == 0) {
            if (::fchmod(out.get(), mode) != 0) return lastError();
            return out.close() ? std::error_code() : lastError();
        } else if (errno == EINTR) {
            // Falling back is allowed only while nothing has been copied: both positions are then
            // still at the start, where the read loop below has to begin.
            continue;
        } else if (copied || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) {
            return lastError();
        } else {
            ranged = false;  // between these file systems the bytes go through this process
        }
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return lastError();
        if (count == 0) break;
        // A write may take only part of the buffer. If 1000000 of 1048576 bytes go out, the next
        // round sends the remaining 48576.
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(out.get(), buffer.data() + written, static_cast<std::size_t>(count - written));
            if (step < 0 && errno == EINTR) continue;
            if (step < 0) return lastError();
            written += step;
        }
    }
    if (::fchmod(out.get(), mode) != 0) return lastError();
    return out.close() ? std::error_code() : lastError();
}

// Stops at the first failure and leaves what it has made so far, which copyItem removes. Items
// other than links, folders and regular files, such as sockets, make the whole copy fail.
std::error_code copyTree(const fs::path& from, const fs::path& to) {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(from, code);
    if (code) return code;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, code);
        return code;
    }
    if (fs::is_directory(status)) {
        fs::create_directory(to, code);
        if (code) return code;
        // An error while listing also ends the loop, so the check after it is what tells a failed
        // listing from a finished one.
        for (fs::directory_iterator it(from, code), end; !code && it != end; it.increment(code)) {
            if (auto inner = copyTree(it->path(), to / it->path().filename())) return inner;
        }
        if (code) return code;
        // Last, so that a folder without write permission can still be filled.
        fs::permissions(to, status.permissions(), fs::perm_options::replace, code);
        return code;
    }
    if (fs::is_regular_file(status)) return copyFile(from, to, static_cast<mode_t>(status.permissions()));
    return std::make_error_code(std::errc::not_supported);
}

// Looks at the item itself without following links, so a link whose target is missing still
// counts.
bool somethingAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// A rename that never replaces what is at `to`.
std::error_code renameNew(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two codes can mean that the flag is not supported. A plain rename could replace an
    // existing file, so the fallback looks at the target first.
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    if (somethingAt(to)) return std::make_error_code(std::errc::file_exists);
    std::error_code code;
    fs::rename(from, to, code);
    return code;
}

// A hidden name beside `target` for an item that is not complete yet.
fs::path partialBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / ("." + target.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter++));
}

}  // namespace

PlatformError error(std::error_code code, const fs::path& path) {
    return {std::string(errorDomain), code.value(), code.message() + " (" + path.string() + ")"};
}

PlatformError error(std::error_code code, const fs::path& from, const fs::path& to) {
    return {std::string(errorDomain), code.value(), code.message() + " (" + from.string() + " -> " + to.string() + ")"};
}

Expected<void, PlatformError> moveItem(const fs::path& from, const fs::path& to) {
    if (somethingAt(to)) return unexpected(error(std::make_error_code(std::errc::file_exists), from, to));
    std::error_code code = renameNew(from, to);
    if (code == std::errc::cross_device_link) {
        if (auto copied = copyItem(from, to); !copied) return copied;
        code.clear();
        // Reached only once the copy is whole at `to`. An error here is still returned, with that
        // copy left in place.
        fs::remove_all(from, code);
    }
    if (code) return unexpected(error(code, from, to));
    return {};
}

Expected<void, PlatformError> copyItem(const fs::path& from, const fs::path& to) {
    if (somethingAt(to)) return unexpected(error(std::make_error_code(std::errc::file_exists), from, to));
    const fs::path partial = partialBeside(to);
    std::error_code code = copyTree(from, partial);
    // If something has appeared at `to` during the copy, this fails and the finished copy is
    // discarded like an incomplete one.
    if (!code) code = renameNew(partial, to);
    if (code) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return unexpected(error(code, from, to));
    }
    return {};
}

Expected<void, PlatformError> exchangeItems(const fs::path& first, const fs::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
        return unexpected(error(lastError(), first, second));
    }
    return {};
}

// Works on the errno value that exchangeItems stores through error. FinishStep takes true as the
// sign to use two separate moves instead.
bool cannotExchange(const PlatformError& error) { return error.code == EINVAL || error.code == ENOSYS; }

Expected<void, PlatformError> removeItem(const fs::path& at) {
    std::error_code code;
    // remove_all treats a missing item as success, so absence has to be reported here.
    if (!somethingAt(at)) return unexpected(error(std::make_error_code(std::errc::no_such_file_or_directory), at));
    fs::remove_all(at, code);
    if (code) return unexpected(error(code, at));
    return {};
}

Expected<void, PlatformError> createDirectories(const fs::path& at) {
    std::error_code code;
    // Folders that already exist are not an error, so repeating the call is harmless.
    fs::create_directories(at, code);
    if (code) return unexpected(error(code, at));
    return {};
}

}  // namespace norv::FileOperations
