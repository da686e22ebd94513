// Verifying a downloaded archive by reading it again (the verifier's way when the download left
// no digest it may take) against `openssl dgst -sha512` on the same file, in interleaved pairs;
// prints the median of the per-pair time ratios with their range, the load average and the peak
// resident size of each side, which for the verifier must not grow with the file.
//
//   bench_update_verifier [--size-mib=1024] [--runs=7]
//
// Each side is a program started the same way and timed from its start to its exit: this
// program started again as a child for ours, openssl for the peer. The file is written once and
// kept; the caches are as they are, so both sides read it from wherever the system keeps it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "BenchTools.h"
#include "foundation/Digest.h"
#include "support/TemporaryFolder.h"
#include "update_core/UpdateVerifier.h"

namespace norv {
namespace {

using bench::flagValue;
constexpr std::string_view childFlag = "--child";

// Writes `mib` MiB of random bytes; their SHA-512.
Bytes writeFile(const std::filesystem::path& path, std::size_t mib) {
    Sha512 digest;
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t i = 0; i < mib; ++i) {
        for (auto& word : block) word = random();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
        digest.update(ByteView(bytes, block.size() * sizeof(std::uint64_t)));
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return digest.finish();
}

// The child: verifies the file against its size and digest; the exit status says whether it passed.
int verify(const std::filesystem::path& file, std::int64_t size, const std::string& sha512Hex) {
    Bytes digest;
    for (std::size_t i = 0; i + 1 < sha512Hex.size(); i += 2) {
        digest.push_back(static_cast<std::uint8_t>(std::stoi(sha512Hex.substr(i, 2), nullptr, 16)));
    }
    const UpdateInfo info(*UpdateVersion::parse("2.0.8"), "NORV-2.0.8-arm64-mac.zip", digest, size, std::nullopt);
    Expected<void, UpdateVerifier::Failure> verified = UpdateVerifier::verify(file, info);
    if (!verified) std::fprintf(stderr, "verification failed: %s\n", verified.error().description().c_str());
    return verified ? 0 : 3;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    using namespace norv;
    if (argc == 5 && std::string_view(argv[1]) == childFlag) return verify(argv[2], std::atoll(argv[3]), argv[4]);
    std::size_t mib = 1024;
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (auto size = flagValue(argument, "--size-mib=")) {
            mib = std::strtoul(size->c_str(), nullptr, 10);
        } else if (auto count = flagValue(argument, "--runs=")) {
            runs = std::atoi(count->c_str());
        } else {
            mib = 0;
        }
    }
    if (mib == 0 || runs < 1) {
        std::fprintf(stderr, "usage: %s [--size-mib=1024] [--runs=7]\n", argv[0]);
        return 2;
    }

    TemporaryFolder folder;
    const auto file = folder / "update.zip";
    const std::string digest = hexLowercase(writeFile(file, mib));
    const std::string size = std::to_string(static_cast<std::int64_t>(mib) * 1048576);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const auto output = folder / "output.txt";

    bench::PairSummary pairs;
    long ourPeakKiB = 0, peerPeakKiB = 0;
    for (int run = 0; run < runs; ++run) {
        double seconds[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (run + turn) % 2 == 0;
            std::optional<bench::ProgramRun> result =
                oursNow ? bench::runProgram({self, std::string(childFlag), file.string(), size, digest})
                        : bench::runProgram({"openssl", "dgst", "-sha512", "-r", file.string()}, output);
            if (!result) return 1;
            if (!oursNow) {
                std::ifstream in(output);
                std::string printed;
                in >> printed;
                if (printed != digest) {
                    std::fprintf(stderr, "openssl printed another digest\n");
                    return 1;
                }
            }
            long& peak = oursNow ? ourPeakKiB : peerPeakKiB;
            peak = std::max(peak, result->peakResidentKiB);
            seconds[oursNow ? 0 : 1] = result->seconds;
        }
        pairs.add(seconds[0], seconds[1], bench::loadAverage());
        std::printf("run %d: verifier %.3f s, openssl %.3f s, ratio %.2f, load %.1f\n", run, seconds[0], seconds[1],
                    seconds[0] / seconds[1], pairs.loads.back());
        std::fflush(stdout);
    }

    std::printf("\n%d pairs; ours = UpdateVerifier::verify reading the file, peer = openssl dgst -sha512\n", runs);
    std::printf("| job | size | ours | peer | ratio median (min-max) | load 1 min median (min-max) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    pairs.printRow("verify by reading, caches as they are", std::to_string(mib) + " MiB");
    std::printf("peak resident: verifier %.1f MiB, openssl %.1f MiB\n", static_cast<double>(ourPeakKiB) / 1024.0,
                static_cast<double>(peerPeakKiB) / 1024.0);
    return 0;
}
