#include "updater/FileOperations.h"

#include <cerrno>
#include <string>

namespace norv::FileOperations {
namespace fs = std::filesystem;
namespace {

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
        for (fs::directory_iterator it(from, code), end; !code && it != end; it.increment(code)) {
            if (auto inner = copyTree(it->path(), to / it->path().filename())) return inner;
        }
        if (code) return code;
        // Last, so that a folder without write permission can still be filled.
        fs::permissions(to, status.permissions(), fs::perm_options::replace, code);
        return code;
    }
    if (fs::is_regular_file(status)) {
        fs::copy_file(from, to, code);
        if (code) return code;
        fs::permissions(to, status.permissions(), fs::perm_options::replace, code);
        return code;
    }
    return std::make_error_code(std::errc::not_supported);
}

bool somethingAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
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
    std::error_code code;
    fs::rename(from, to, code);
    if (code == std::errc::cross_device_link) {
        if (auto copied = copyItem(from, to); !copied) return copied;
        fs::remove_all(from, code);
    }
    if (code) return unexpected(error(code, from, to));
    return {};
}

Expected<void, PlatformError> copyItem(const fs::path& from, const fs::path& to) {
    if (somethingAt(to)) return unexpected(error(std::make_error_code(std::errc::file_exists), from, to));
    if (auto code = copyTree(from, to)) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return unexpected(error(code, from, to));
    }
    return {};
}

Expected<void, PlatformError> removeItem(const fs::path& at) {
    std::error_code code;
    if (!somethingAt(at)) return unexpected(error(std::make_error_code(std::errc::no_such_file_or_directory), at));
    fs::remove_all(at, code);
    if (code) return unexpected(error(code, at));
    return {};
}

Expected<void, PlatformError> createDirectories(const fs::path& at) {
    std::error_code code;
    fs::create_directories(at, code);
    if (code) return unexpected(error(code, at));
    return {};
}

}  // namespace norv::FileOperations
