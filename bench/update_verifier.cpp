// Verifying a downloaded archive against `openssl dgst -sha512` on the same file in the same
// run, and the verifier's peak resident size, which must not grow with the file.
//
//   bench_update_verifier [--size-mib N] [--rounds R]     (defaults: 1024 MiB, 3 rounds)
//
// Each measurement runs in its own child process so that its peak resident size is its own;
// the file is written first and stays in the page cache, so both sides read from memory.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchTools.h"
#include "foundation/Digest.h"
#include "support/TemporaryFolder.h"
#include "update_core/UpdateVerifier.h"

namespace {

using norv::bench::Clock;

struct Measurement {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs `work` in a child process; the child's exit status, wall time and peak resident size.
template <typename Work>
Measurement inChild(Work work) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work());
    rusage usage{};
    const int status = norv::bench::waitForExit(child, &usage);
    Measurement m;
    m.seconds = norv::bench::secondsSince(start);
    m.peakKiB = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

void writeFile(const std::filesystem::path& path, std::size_t mib, norv::Sha512& digest) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t i = 0; i < mib; ++i) {
        for (auto& word : block) word = random();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
        digest.update(norv::ByteView(bytes, block.size() * sizeof(std::uint64_t)));
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 1024;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0) mib = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (mib == 0) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--rounds R]\n", argv[0]);
        return 2;
    }

    norv::TemporaryFolder folder;
    const auto file = folder / "update.zip";
    norv::Sha512 digest;
    writeFile(file, mib, digest);
    const auto bytes = static_cast<std::int64_t>(mib) * 1048576;
    const norv::UpdateInfo info(*norv::UpdateVersion::parse("2.0.8"), "NORV-2.0.8-arm64-mac.zip", digest.finish(), bytes,
                                std::nullopt);

    Measurement bestVerify{1e30, 0, -1};
    Measurement bestOpenssl{1e30, 0, -1};
    for (int round = 0; round < rounds; ++round) {
        const Measurement verify = inChild([&] { return norv::UpdateVerifier::verify(file, info).has_value() ? 0 : 3; });
        const Measurement openssl = inChild([&] {
            std::freopen("/dev/null", "w", stdout);
            ::execlp("openssl", "openssl", "dgst", "-sha512", file.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        if (verify.status != 0 || openssl.status != 0) {
            std::fprintf(stderr, "verify status %d, openssl status %d\n", verify.status, openssl.status);
            return 1;
        }
        if (verify.seconds < bestVerify.seconds) bestVerify = verify;
        if (openssl.seconds < bestOpenssl.seconds) bestOpenssl = openssl;
        bestVerify.peakKiB = std::max(bestVerify.peakKiB, verify.peakKiB);
    }

    const double verifyRate = static_cast<double>(mib) / bestVerify.seconds;
    const double opensslRate = static_cast<double>(mib) / bestOpenssl.seconds;
    std::printf("file %zu MiB, best of %d rounds\n", mib, rounds);
    std::printf("UpdateVerifier::verify  %8.3f s  %8.1f MiB/s  peak RSS %ld KiB\n", bestVerify.seconds, verifyRate,
                bestVerify.peakKiB);
    std::printf("openssl dgst -sha512    %8.3f s  %8.1f MiB/s  peak RSS %ld KiB\n", bestOpenssl.seconds, opensslRate,
                bestOpenssl.peakKiB);
    std::printf("throughput ratio verify/openssl: %.3f\n", verifyRate / opensslRate);
    return 0;
}
