// Arbitrary bytes as the update archive, unpacked by the updater's own unpacker into a fresh
// folder (the formats and filters it reads: zip and tar above all, with their names, links and
// modes). Whatever the archive holds, nothing may land beside the target folder, no unpacked item
// may keep a mode the unpacker forbids, every digest recorded for the seal check is the digest of
// the file's bytes, and the outcome's status agrees with its error output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <optional>
#include <string>

#include <csignal>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapters/linux/process/LibarchiveUnpacker.h"
#include "adapters/linux/process/UnpackedModes.h"
#include "foundation/Digest.h"

namespace {

namespace fs = std::filesystem;

// Removes what an archive made, folders the archive left without permissions included.
void wipe(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        ::chmod(path.c_str(), 0700);
        std::error_code error;
        for (const auto& item : fs::directory_iterator(path, error)) wipe(item.path());
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A clock far ahead of every file time, so that every recorded digest counts.
timespec farFuture() { return timespec{4'000'000'000, 0}; }

void checkItems(const fs::path& folder, const norv::RecordedDigests& digests) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
        if ((status.st_mode & norv::UnpackedModes::forbidden) != 0) std::abort();
        if (!S_ISREG(status.st_mode)) continue;
        const std::optional<std::string> recorded = digests.digestOf(status);
        if (!recorded) continue;
        std::ifstream in(it->path(), std::ios::binary);
        norv::Sha256 digest;
        char block[1 << 16];
        while (in.read(block, sizeof block) || in.gcount() > 0) {
            digest.update(norv::asBytes(std::string_view(block, static_cast<std::size_t>(in.gcount()))));
        }
        if (*recorded != norv::hexLowercase(digest.finish())) std::abort();
    }
}

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "norv-fuzz-unpack-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        fs::create_directories(root / "outside");
        archive = ::memfd_create("archive", MFD_CLOEXEC);
        if (archive < 0) std::abort();
        // A few bytes of archive can declare a file of gigabytes, which would then be hashed: files
        // stop at 64 MiB here (the write fails instead of raising SIGXFSZ), so each run stays short.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{64u << 20, 64u << 20};
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) std::abort();
    }
    ~Scratch() { wipe(root); }
    fs::path root;
    int archive = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    static norv::RecordedDigests digests(farFuture);
    static norv::LibarchiveUnpacker unpacker(digests, 1);

    if (::ftruncate(scratch.archive, 0) != 0 || ::pwrite(scratch.archive, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const fs::path into = scratch.root / "staging/unpacked";
    fs::create_directories(into);

    const auto outcome = unpacker.unpack("/proc/self/fd/" + std::to_string(scratch.archive), into);
    if (!outcome) std::abort();
    if (outcome->status == 0 && !outcome->errorOutput.empty()) {
        // Warnings alone leave the status clean, as bsdtar's do; they still end in a line break.
        if (outcome->errorOutput.back() != '\n') std::abort();
    }
    if (outcome->status != 0 && outcome->errorOutput.empty()) std::abort();

    checkItems(into, digests);
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(scratch.root / "staging")) ++beside;
    if (beside != 1 || !fs::is_empty(scratch.root / "outside")) std::abort();
    wipe(scratch.root / "staging");
    return 0;
}
