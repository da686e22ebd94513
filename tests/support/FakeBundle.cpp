/*
 * Holds a bundle's paths and Info.plist texts in memory, without looking at the disk. Each access
 * takes the same mutex and getters return copies, so a value read earlier doesn't change when a
 * test sets a new one.
 */
#include "support/FakeBundle.h"

#include <utility>

namespace norv {

FakeBundle::FakeBundle() : FakeBundle("/Applications/NORV.app") {}

// setBundlePath takes the lock itself and fills in both paths.
FakeBundle::FakeBundle(std::filesystem::path bundlePath) { setBundlePath(std::move(bundlePath)); }

std::optional<std::string> FakeBundle::infoString(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = info_.find(key);
    if (found == info_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::filesystem::path FakeBundle::bundlePath() const {
    std::lock_guard lock(mutex_);
    return bundlePath_;
}

std::filesystem::path FakeBundle::executablePath() const {
    std::lock_guard lock(mutex_);
    return executablePath_;
}

void FakeBundle::setInfoString(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    info_.insert_or_assign(std::string(key), std::string(value));
}

void FakeBundle::removeInfoValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto found = info_.find(key); found != info_.end()) {
        info_.erase(found);
    }
}

void FakeBundle::setBundlePath(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    bundlePath_ = std::move(path);
    // Replaces any path given to setExecutablePath earlier, so set a custom executable after the
    // bundle. "/tmp/A.app" gives "/tmp/A.app/Contents/MacOS/NORV".
    executablePath_ = bundlePath_ / "Contents" / "MacOS" / "NORV";
}

void FakeBundle::setExecutablePath(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    executablePath_ = std::move(path);
}

}  // namespace norv
