#include "adapters/linux/codesign/RecordedDigests.h"

#include <time.h>

namespace norv {
namespace {

int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<Sha256Digest> RecordedDigests::fromHex(std::string_view hex) {
    Sha256Digest digest{};
    if (hex.size() != digest.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = lowerHexValue(hex[2 * i]);
        const int low = lowerHexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return digest;
}

std::string RecordedDigests::toHex(const Sha256Digest& digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex(digest.size() * 2, '\0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0xf];
    }
    return hex;
}

void RecordedDigests::record(const struct stat& status, std::string_view sha256) {
    if (!S_ISREG(status.st_mode)) return;
    if (const auto digest = fromHex(sha256)) record(FileState::of(status), *digest);
}

void RecordedDigests::record(const FileState& state, const Sha256Digest& sha256) {
    const std::lock_guard lock(mutex_);
    digests_.insert_or_assign(std::pair{state.device, state.inode},
                              Recorded{state.size, state.modified, state.changed, unsettled, sha256});
}

std::optional<std::string> RecordedDigests::digestOf(const struct stat& status) const {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    const auto digest = digestOf(FileState::of(status));
    if (!digest) return std::nullopt;
    return toHex(*digest);
}

std::optional<Sha256Digest> RecordedDigests::digestOf(const FileState& state) const {
    const std::lock_guard lock(mutex_);
    const auto found = digests_.find({state.device, state.inode});
    if (found == digests_.end()) return std::nullopt;
    const Recorded& recorded = found->second;
    if (recorded.size != state.size || recorded.modified != state.modified || recorded.changed != state.changed ||
        recorded.settled == unsettled || !(recorded.changed < recorded.settled)) {
        return std::nullopt;
    }
    return recorded.sha256;
}

timespec RecordedDigests::coarseRealTime() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void RecordedDigests::settle() {
    const std::int64_t now = FileState::nanoseconds(now_());
    const std::lock_guard lock(mutex_);
    for (auto& [key, recorded] : digests_) {
        if (recorded.settled == unsettled) recorded.settled = now;
    }
}

void RecordedDigests::clear() {
    const std::lock_guard lock(mutex_);
    digests_.clear();
}

}  // namespace norv
