/*
 * Answers readability from the real disk, but keeps write permission and extended attributes in
 * memory, keyed by the path as given. The files themselves are not changed, and a path need not
 * exist to be marked.
 */
#include "support/FakeFileAttributes.h"

#include <system_error>

namespace norv {

bool FakeFileAttributes::isReadable(const std::filesystem::path& path) const {
    std::error_code ignored;
    // The error_code overload makes a failed check count as not readable instead of throwing.
    return std::filesystem::exists(path, ignored);
}

bool FakeFileAttributes::isWritable(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return unwritable_.count(path) == 0;
}

bool FakeFileAttributes::removeExtendedAttribute(const std::filesystem::path& path, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto found = attributes_.find(path);
    if (found == attributes_.end()) return false;
    auto attribute = found->second.find(name);
    if (attribute == found->second.end()) return false;
    // Leaves the path's entry in place even when its set is now empty. Removing the same name
    // again returns false.
    found->second.erase(attribute);
    return true;
}

void FakeFileAttributes::setWritable(const std::filesystem::path& path, bool writable) {
    std::lock_guard lock(mutex_);
    if (writable) {
        unwritable_.erase(path);
    } else {
        unwritable_.insert(path);
    }
}

void FakeFileAttributes::setExtendedAttribute(const std::filesystem::path& path, std::string_view name) {
    std::lock_guard lock(mutex_);
    // Creates the path's set on first use; adding a name twice changes nothing.
    attributes_[path].insert(std::string(name));
}

bool FakeFileAttributes::hasExtendedAttribute(const std::filesystem::path& path, std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = attributes_.find(path);
    return found != attributes_.end() && found->second.count(name) > 0;
}

}  // namespace norv
