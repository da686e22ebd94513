/*
 * Builds a flat table of what lies below a bundle folder, then fills in file digests in a second
 * step. The static take has walk list the tree through open folder descriptors, then sorts the
 * entries by path, an order that find relies on for its binary search. Files that got no recorded
 * digest in the walk are left for hashFiles, whose threads share one counter and hand each file to
 * hashOne. A failed listing fails the whole snapshot, while a failed read marks just the one
 * entry. Once hashing is done, recordDigests can pass the results on for a later walk.
 */
#include "adapters/linux/codesign/BundleSnapshot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "adapters/linux/codesign/CodeSealStatus.h"
#include "foundation/Digest.h"

namespace norv {
namespace {

// The bundle folder itself is depth 0, so a folder at depth 64 is still listed and one at depth 65
// is refused. This bounds the recursion of walk and the folder descriptors it holds open, one for
// each level.
constexpr int maximumDepth = 64;
// Left uninitialized, a buffer takes memory only for what the reads fill: a bundle is mostly
// small files.
constexpr std::size_t readBufferSize = 1 << 20;

using Entries = BundleSnapshot::Entries;
using ItemType = CodeSealManifest::ItemType;

// The bundle folder has the empty path, so its own items get "Contents" and not "/Contents";
// deeper ones get "Contents/Info".
std::string joinedPath(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

std::optional<CodeSealProblem> walk(int folderDescriptor, const std::string& folderPath, int depth, Entries& entries,
                                    const RecordedDigests* recorded) {
    if (depth > maximumDepth) {
        return CodeSealProblem{CodeSealStatus::resourceNotSupported,
                               folderPath + " lies more than " + std::to_string(maximumDepth) + " folders deep"};
    }
    // closedir also closes the descriptor the listing was made from, so it gets a duplicate:
    // folderDescriptor is still needed below to open the subfolders.
    const int listing = ::fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        if (listing >= 0) ::close(listing);
        return CodeSealProblem{CodeSigningStatus::resourcesInvalid,
                               (folderPath.empty() ? std::string("the bundle folder") : folderPath) +
                                   " cannot be listed: " + std::strerror(errno)};
    }
    std::vector<std::string> folders;
    std::optional<CodeSealProblem> problem;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const auto path = joinedPath(folderPath, entry->d_name);
        struct stat status {};
        if (::fstatat(folderDescriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            problem =
                CodeSealProblem{CodeSigningStatus::resourcesInvalid, path + " cannot be read: " + std::strerror(errno)};
            break;
        }
        BundleSnapshot::Entry item;
        item.path = path;
        if (S_ISDIR(status.st_mode)) {
            item.type = ItemType::folder;
            folders.push_back(entry->d_name);
        } else if (S_ISREG(status.st_mode)) {
            item.type = ItemType::file;
            item.executable = (status.st_mode & S_IXUSR) != 0;
            item.state = FileState::of(status);
            if (recorded != nullptr) {
                if (auto digest = recorded->digestOf(item.state)) {
                    item.sha256 = *digest;
                    item.hashed = true;
                }
            }
        } else if (S_ISLNK(status.st_mode)) {
            item.type = ItemType::symlink;
            // One byte more than the reported length shows whether the text was cut: for a link of
            // 10 bytes the buffer holds 11, and a result of 11 means the link has grown since
            // fstatat, so it is refused.
            std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 1, '\0');
            const ssize_t length = ::readlinkat(folderDescriptor, entry->d_name, target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                problem = CodeSealProblem{CodeSigningStatus::resourcesInvalid, path + " is a link that cannot be read"};
                break;
            }
            target.resize(static_cast<std::size_t>(length));
            item.target = std::move(target);
        } else {
            problem = CodeSealProblem{CodeSealStatus::resourceNotSupported,
                                      path + " is neither a file, a folder nor a symbolic link"};
            break;
        }
        entries.push_back(std::move(item));
        // The calls made for this entry may have left errno set, which would look like a listing
        // error once readdir reaches the end.
        errno = 0;
    }
    if (!problem && errno != 0) {
        problem = CodeSealProblem{CodeSigningStatus::resourcesInvalid,
                                  folderPath + " cannot be listed: " + std::strerror(errno)};
    }
    ::closedir(directory);
    if (problem) return problem;

    // Subfolders wait until the listing is closed, so a deep tree keeps no listings open on the
    // way down. With O_NOFOLLOW, a folder replaced by a link since it was listed fails to open
    // instead of leading elsewhere.
    for (const auto& name : folders) {
        const auto path = joinedPath(folderPath, name.c_str());
        FileDescriptor child(::openat(folderDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            return CodeSealProblem{CodeSigningStatus::resourcesInvalid,
                                   path + " cannot be opened: " + std::strerror(errno)};
        }
        if (auto inner = walk(child.get(), path, depth + 1, entries, recorded)) return inner;
    }
    return std::nullopt;
}

void hashOne(const BundleFolder& folder, BundleSnapshot::Entry& entry, unsigned char* buffer) {
    const auto problem = [&](std::string text) { entry.readProblem = std::make_unique<std::string>(std::move(text)); };
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the walk;
    // the fstat below then refuses it.
    auto file = folder.openItem(entry.path, O_RDONLY | O_NONBLOCK);
    if (!file) {
        problem(entry.path + " cannot be opened: " + std::strerror(file.error()));
        return;
    }
    struct stat status {};
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem(entry.path + " is no longer a regular file");
        return;
    }
    ::posix_fadvise(file->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    while (true) {
        const ssize_t count = ::read(file->get(), buffer, readBufferSize);
        if (count < 0) {
            if (errno == EINTR) continue;
            problem(entry.path + " cannot be read: " + std::strerror(errno));
            return;
        }
        if (count == 0) break;
        digest.update(ByteView(buffer, static_cast<std::size_t>(count)));
    }
    const Bytes finished = digest.finish();
    std::copy(finished.begin(), finished.end(), entry.sha256.begin());
    // Set only after the whole file was read and the digest copied; the early returns leave it
    // false with readProblem set.
    entry.hashed = true;
}

}  // namespace

Expected<BundleSnapshot, CodeSealProblem> BundleSnapshot::take(const BundleFolder& folder,
                                                                const RecordedDigests* recorded) {
    BundleSnapshot snapshot;
    if (auto problem = walk(folder.descriptor(), "", 0, snapshot.entries_, recorded))
        return unexpected(std::move(*problem));
    // Plain byte order does not keep a folder next to its contents: "a.txt" sorts between "a" and
    // "a/b", because '.' comes before '/'.
    std::sort(snapshot.entries_.begin(), snapshot.entries_.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    snapshot.entries_.shrink_to_fit();
    return snapshot;
}

CodeSealManifest::Item BundleSnapshot::Entry::item() const {
    CodeSealManifest::Item item;
    item.type = type;
    item.path = path;
    if (type == ItemType::file && hashed) item.sha256 = RecordedDigests::toHex(sha256);
    item.executable = executable;
    item.target = target;
    return item;
}

const BundleSnapshot::Entry* BundleSnapshot::find(std::string_view path) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), path,
                                        [](const Entry& entry, std::string_view wanted) { return entry.path < wanted; });
    // lower_bound gives the first path not less than the wanted one, which may be a different
    // path, hence the comparison. The pointer leads into entries_ and must not outlive it.
    return found != entries_.end() && found->path == path ? &*found : nullptr;
}

void BundleSnapshot::recordDigests(RecordedDigests& into) const {
    for (const auto& entry : entries_) {
        if (entry.type == ItemType::file && entry.hashed) into.record(entry.state, entry.sha256);
    }
}

// Uses the same condition as hashFiles, so a file with a read problem does not count as left and
// is not tried again.
bool BundleSnapshot::hasUnhashedFiles() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
        return entry.type == ItemType::file && !entry.hashed && !entry.readProblem;
    });
}

void BundleSnapshot::hashFiles(const BundleFolder& folder, unsigned threads, const std::atomic<bool>* stop) {
    std::vector<Entry*> pending;
    for (auto& entry : entries_) {
        if (entry.type == ItemType::file && !entry.hashed && !entry.readProblem) pending.push_back(&entry);
    }
    if (pending.empty()) return;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[readBufferSize]);
        // Each index is handed out once, so no two threads write the same entry. With 3 files and
        // 2 threads, 0, 1 and 2 are hashed, and drawing 3 or 4 ends a thread.
        for (std::size_t index = next++; index < pending.size(); index = next++) {
            // Looked at between files only: a file already begun is read to its end.
            if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
            hashOne(folder, *pending[index], buffer.get());
        }
    };
    // The calling thread counts as one: 4 threads and 10 files start 3 helpers, 4 threads and 2
    // files start 1, and 0 threads still gives 1, the caller alone.
    const auto count = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(pending.size())));
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < count; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers only make it slower
        }
    }
    work();
    // The helpers use pending and next by reference, so they must end before this method returns.
    for (auto& helper : helpers) helper.join();
}

}  // namespace norv
