#include "adapters/linux/process/DigestWorkers.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Digest.h"

namespace norv {
namespace {

constexpr std::size_t mebibyte = 1u << 20;

Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 11));
    return bytes;
}

// Files handed over in uneven pieces: empty ones, runs of more small files than one batch holds,
// and files that span several batches, each of whose pieces lands beside another file's.
std::vector<Bytes> mixedFiles() {
    std::vector<Bytes> files;
    for (std::size_t i = 0; i < 300; ++i) files.push_back(patterned(i % 3 == 0 ? 0 : 97 + i, static_cast<std::uint8_t>(i)));
    for (const std::size_t size : {mebibyte - 1, mebibyte, mebibyte + 1, 3 * mebibyte + 7}) {
        files.push_back(patterned(size, static_cast<std::uint8_t>(size)));
        files.push_back(patterned(5, 1));
    }
    return files;
}

class DigestWorkersTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(DigestWorkersTest, EveryFileGetsTheDigestOfItsOwnBytesByTheTimeFinishReturns) {
    const std::vector<Bytes> files = mixedFiles();
    std::mutex mutex;
    std::map<std::size_t, std::string> digests;
    {
        // Little room for bytes in flight, so the producer also waits for the workers.
        DigestWorkers workers(GetParam(), 2 * mebibyte);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const DigestWorkers::File file = workers.begin();
            const ByteView bytes(files[i]);
            for (std::size_t at = 0; at < bytes.size(); at += 65'000)
                workers.add(file, bytes.subspan(at, std::min<std::size_t>(65'000, bytes.size() - at)));
            workers.end(file, [&, i](std::string sha256) {
                const std::lock_guard lock(mutex);
                digests[i] = std::move(sha256);
            });
        }
        // One dropped digest among them changes nothing for the others.
        const DigestWorkers::File dropped = workers.begin();
        workers.add(dropped, ByteView(files[1]));
        workers.end(dropped, {});
        workers.finish();
        ASSERT_EQ(digests.size(), files.size());
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(digests[i], hexLowercase(Sha256::hash(files[i]))) << "file " << i << " of " << files[i].size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Threads, DigestWorkersTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace norv
