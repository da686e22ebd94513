/*
 * Builds a map from relative path to item for a folder tree, then fills in the file digests. take
 * runs the recursive walk, which records types, link texts and file states and gives up at the
 * first problem. hashFiles then reads the files that still lack a digest, and a failure there is
 * kept in that entry without stopping the others. recordDigests comes last, since it passes on
 * only digests that are already present.
 */
#include "adapters/linux/codesign/BundleSnapshot.h"

#include <atomic>
#include <cerrno>
#include <cstring>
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

constexpr int maximumDepth = 64;
constexpr std::size_t readBufferSize = 1 << 20;

using Entries = std::map<std::string, BundleSnapshot::Entry>;

std::string joinedPath(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

// Adds the items of one folder to entries, then descends into its subfolders. The bundle folder
// has depth 0, so a folder at depth 64 is still listed and one at depth 65 is refused, even if
// empty. After a problem entries is left partly filled, and take discards it.
std::optional<CodeSealProblem> walk(int folderDescriptor, const std::string& folderPath, int depth, Entries& entries,
                                    const RecordedDigests* recorded) {
    if (depth > maximumDepth) {
        return CodeSealProblem{CodeSealStatus::resourceNotSupported,
                               folderPath + " lies more than " + std::to_string(maximumDepth) + " folders deep"};
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and the caller's stays open.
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
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // set to 0 here and after each item, because the calls in the loop may change it.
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
        item.item.path = path;
        item.status = status;
        if (S_ISDIR(status.st_mode)) {
            item.item.type = CodeSealManifest::ItemType::folder;
            folders.push_back(entry->d_name);
        } else if (S_ISREG(status.st_mode)) {
            item.item.type = CodeSealManifest::ItemType::file;
            item.item.executable = (status.st_mode & S_IXUSR) != 0;
            if (recorded != nullptr) {
                if (auto digest = recorded->digestOf(status)) item.item.sha256 = std::move(*digest);
            }
        } else if (S_ISLNK(status.st_mode)) {
            item.item.type = CodeSealManifest::ItemType::symlink;
            // One byte more than the reported length shows whether the link grew since fstatat.
            // For a length of 5 the buffer has 6 bytes: a result of 5 is complete, while 6 may be
            // cut short and is refused.
            std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 1, '\0');
            const ssize_t length = ::readlinkat(folderDescriptor, entry->d_name, target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                problem = CodeSealProblem{CodeSigningStatus::resourcesInvalid, path + " is a link that cannot be read"};
                break;
            }
            target.resize(static_cast<std::size_t>(length));
            item.item.target = std::move(target);
        } else {
            problem = CodeSealProblem{CodeSealStatus::resourceNotSupported,
                                      path + " is neither a file, a folder nor a symbolic link"};
            break;
        }
        entries.emplace(path, std::move(item));
        errno = 0;
    }
    if (!problem && errno != 0) {
        problem = CodeSealProblem{CodeSigningStatus::resourcesInvalid,
                                  folderPath + " cannot be listed: " + std::strerror(errno)};
    }
    ::closedir(directory);
    if (problem) return problem;

    // Subfolders wait until the listing is closed, so that the descent holds one open descriptor
    // per level rather than two.
    for (const auto& name : folders) {
        const auto path = joinedPath(folderPath, name.c_str());
        // O_NOFOLLOW and O_DIRECTORY make this fail if the folder was replaced by a link or a file
        // after it was listed.
        FileDescriptor child(::openat(folderDescriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            return CodeSealProblem{CodeSigningStatus::resourcesInvalid,
                                   path + " cannot be opened: " + std::strerror(errno)};
        }
        if (auto inner = walk(child.get(), path, depth + 1, entries, recorded)) return inner;
    }
    return std::nullopt;
}

// Leaves either a digest or a readProblem. The digest is stored only after the end of the file is
// reached, so a read that fails midway leaves no partial result. An empty file gets the digest of
// zero bytes and counts as hashed.
void hashOne(const BundleFolder& folder, BundleSnapshot::Entry& entry, std::vector<std::uint8_t>& buffer) {
    // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place; the fstat
    // on the open descriptor then rejects it.
    auto file = folder.openItem(entry.item.path, O_RDONLY | O_NONBLOCK);
    if (!file) {
        entry.readProblem = entry.item.path + " cannot be opened: " + std::strerror(file.error());
        return;
    }
    struct stat status {};
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        entry.readProblem = entry.item.path + " is no longer a regular file";
        return;
    }
    ::posix_fadvise(file->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    while (true) {
        const ssize_t count = ::read(file->get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            entry.readProblem = entry.item.path + " cannot be read: " + std::strerror(errno);
            return;
        }
        if (count == 0) break;
        digest.update(ByteView(buffer.data(), static_cast<std::size_t>(count)));
    }
    entry.item.sha256 = hexLowercase(digest.finish());
}

}  // namespace

Expected<BundleSnapshot, CodeSealProblem> BundleSnapshot::take(const BundleFolder& folder,
                                                                const RecordedDigests* recorded) {
    BundleSnapshot snapshot;
    if (auto problem = walk(folder.descriptor(), "", 0, snapshot.entries_, recorded))
        return unexpected(std::move(*problem));
    return snapshot;
}

void BundleSnapshot::recordDigests(RecordedDigests& into) const {
    for (const auto& [path, entry] : entries_) {
        if (entry.item.type == CodeSealManifest::ItemType::file && !entry.item.sha256.empty())
            into.record(entry.status, entry.item.sha256);
    }
}

void BundleSnapshot::hashFiles(const BundleFolder& folder, unsigned threads) {
    // Pointers to map values stay valid because nothing is inserted or erased while the threads
    // run. Files with a readProblem are left out, so a second call does not try them again.
    std::vector<Entry*> pending;
    for (auto& [path, entry] : entries_) {
        if (entry.item.type == CodeSealManifest::ItemType::file && entry.item.sha256.empty() && !entry.readProblem) {
            pending.push_back(&entry);
        }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::vector<std::uint8_t> buffer(readBufferSize);
        // The shared counter hands out each index once, so no two threads touch the same entry and
        // the entries need no lock.
        for (std::size_t index = next++; index < pending.size(); index = next++)
            hashOne(folder, *pending[index], buffer);
    };
    // The calling thread is one of the count. With 8 threads allowed and 3 files pending, count is
    // 3 and two helpers start; with 0 allowed or nothing pending, the caller works alone.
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
    // The helpers use next and pending by reference, so they must end before this function
    // returns.
    for (auto& helper : helpers) helper.join();
}

}  // namespace norv
