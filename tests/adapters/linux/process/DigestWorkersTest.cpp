/*
 * Checks that files handed to a pool of hashing workers get the right SHA-256, and that a file
 * which no longer matches its description gets none. Each test writes files, takes their status,
 * and queues them by name relative to an open folder descriptor. Callbacks collect the digests in
 * a map behind a mutex, and the results are compared after finish has returned. The whole suite
 * runs once with one thread and once with four.
 */
#include "adapters/linux/process/DigestWorkers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "foundation/Digest.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

constexpr std::size_t mebibyte = 1u << 20;

// Fills a string with bytes that depend on their position. The i * 31 term alone repeats every 256
// bytes, so i >> 11 shifts the pattern every 2048 bytes: with seed 7, byte 0 is 7, byte 1 is 38
// and byte 2048 is 8. Neighbouring blocks therefore differ, and a misplaced read changes the
// digest.
std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + (i >> 11));
    return bytes;
}

struct stat statusOf(const std::filesystem::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

class DigestWorkersTest : public ::testing::TestWithParam<unsigned> {
protected:
    // Makes the callback for one file. It may run on several workers at once, so the lock guards
    // the map, and name is copied because the callback outlives this call. The inode check catches
    // a digest delivered with another file's status.
    DigestWorkers::Done recordAs(const std::string& name) {
        return [this, name](const struct stat& status, std::string sha256) {
            const std::lock_guard lock(mutex);
            EXPECT_EQ(status.st_ino, statusOf(folder / name).st_ino) << name;
            digests[name] = std::move(sha256);
        };
    }

    TemporaryFolder folder;
    FileDescriptor descriptor{::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::mutex mutex;
    std::map<std::string, std::string> digests;
};

// Empty files, more small files than one group holds, and files larger than one read.
TEST_P(DigestWorkersTest, EveryFileGetsTheDigestOfItsBytesOnDiskByTheTimeFinishReturns) {
    std::map<std::string, std::string> contents;
    // Every third file is empty, 50 of the 150. The others hold 97 + i bytes, from 98 for i = 1 to
    // 246 for i = 149, so mixed-up files would give wrong digests.
    for (unsigned i = 0; i < 150; ++i) contents["small/" + std::to_string(i)] = patterned(i % 3 == 0 ? 0 : 97 + i, i);
    for (const std::size_t size : {mebibyte - 1, mebibyte, 3 * mebibyte + 7}) contents[std::to_string(size)] = patterned(size, 7);
    DigestWorkers workers(GetParam());
    for (const auto& [name, content] : contents) {
        folder.write(name, content);
        // The status must be taken after the write, since it describes the file the worker is to
        // find. Taken earlier, it would make the file look changed.
        workers.hash(descriptor.get(), name, statusOf(folder / name), recordAs(name));
    }
    workers.finish();
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(digests.size(), contents.size());
    }
    for (const auto& [name, content] : contents) EXPECT_EQ(digests[name], hexLowercase(Sha256::hash(asBytes(content)))) << name;
}

// Whatever is no longer the file the writer described is passed over, to be read again later.
TEST_P(DigestWorkersTest, AFileThatIsNotTheOneWrittenGetsNoDigest) {
    folder.write("grown", "first");
    // Taken before the append, so the recorded size is smaller than the file the worker opens.
    const struct stat grown = statusOf(folder / "grown");
    std::ofstream(folder / "grown", std::ios::app) << " and more";
    folder.write("replaced", "first");
    const struct stat replaced = statusOf(folder / "replaced");
    folder.write("other", "another file");
    // The rename puts a different inode under the old name, so the status taken above describes a
    // file that is no longer there.
    std::filesystem::rename(folder / "other", folder / "replaced");
    folder.write("target", "through a link");
    std::filesystem::create_symlink("target", folder / "link");
    folder.write("kept", "unchanged");

    DigestWorkers workers(GetParam());
    workers.hash(descriptor.get(), "grown", grown, recordAs("grown"));
    workers.hash(descriptor.get(), "replaced", replaced, recordAs("replaced"));
    // Passes the target's status with the link's name. Following the link would find a matching
    // file, so leaving it out shows that links are not followed.
    workers.hash(descriptor.get(), "link", statusOf(folder / "target"), recordAs("link"));
    // No file of this name exists, so the status is borrowed from another. The failed open must be
    // passed over without stopping the files queued after it.
    workers.hash(descriptor.get(), "gone", grown, recordAs("gone"));
    workers.hash(descriptor.get(), "kept", statusOf(folder / "kept"), recordAs("kept"));
    workers.finish();

    const std::lock_guard lock(mutex);
    EXPECT_EQ(digests, (std::map<std::string, std::string>{{"kept", hexLowercase(Sha256::hash(asBytes("unchanged")))}}));
}

INSTANTIATE_TEST_SUITE_P(Threads, DigestWorkersTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace norv
