// Downloading an update archive from a loopback server through the download task, with the
// update client's own download delegate on a main queue, and verifying it with the update core's
// verifier; against three peers that end with the same file on disk and, but for the first, its
// SHA-512: `curl -o` alone (the download without a digest), `curl | tee <file> | openssl dgst
// -sha512` (the peer that overlaps hashing with the download, as ours does) and `curl -o`
// followed by `openssl dgst -sha512`. Measures what a user waits for, in interleaved runs, and
// prints for each peer the median of the per-run time ratios with their range, the load average
// and the peak resident size of each side.
//
//   bench_update_download [--size-mib=1024] [--runs=7] [--folder=<parent of the scratch folder>]
//
// Each side is a program started the same way, timed from its start to its exit: this program
// started again as a child for ours, curl, bash for the pipeline (with pipefail, so a failing
// curl fails the run) and curl then openssl for the last. The order of the four turns rotates
// from run to run, so that no side always meets the caches another left. Every turn writes a
// new file, as an update's download does: the file of the previous turn is removed first,
// untimed, for every side alike. (Writing over a kept file would favour curl, which truncates it
// and writes into the memory that frees, while the download task writes a temporary file beside
// it and renames it over; on a virtual machine whose host takes back free memory, memory not
// freed just before costs several times the copy at its first touch.)
// The server runs in a process of its own (this program again) and generates the archive as it
// sends it. The scratch folder is made next to the program unless --folder names another parent;
// it is removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchTools.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "foundation/Digest.h"
#include "support/LoopbackHttpServer.h"
#include "update_core/UpdateVerifier.h"
#include "updates/Download.h"

namespace norv {
namespace {

using bench::Clock;
constexpr std::string_view childFlag = "--child";
constexpr std::string_view serveFlag = "--serve=";

using Options = bench::DownloadOptions;

// The child: one download through the download task into `destination`, then its verification
// with the digest the download took. Prints the two phases' seconds; the exit status says
// whether the file passed.
int downloadAndVerify(const std::string& url, const std::filesystem::path& destination, std::int64_t size,
                      const std::string& sha512Hex) {
    Bytes digest;
    for (std::size_t i = 0; i + 1 < sha512Hex.size(); i += 2) {
        digest.push_back(static_cast<std::uint8_t>(std::stoi(sha512Hex.substr(i, 2), nullptr, 16)));
    }
    const UpdateInfo info(*UpdateVersion::parse("2.0.8"), "NORV-2.0.8-arm64-mac.zip", digest, size, std::nullopt);

    RunLoopMainQueue queue;
    CurlHttpSessionFactory http(destination.parent_path());
    std::optional<Download::Result> outcome;
    auto download = std::make_shared<Download>(destination, size, [](double) {}, [&](Download::Result result) {
        outcome = std::move(result);
        queue.stop();
    });
    HttpSessionConfiguration configuration = HttpSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = Seconds(60);
    configuration.timeoutIntervalForResource = Seconds(1800);
    download->session = http.makeSession(configuration, download, &queue);
    HttpRequest request(*Url::parse(url));
    request.cachePolicy = HttpCachePolicy::reloadIgnoringLocalCacheData;
    request.timeoutInterval = Seconds(60);

    const auto started = Clock::now();
    download->task = download->session->downloadTask(request);
    download->task->resume();
    queue.run();
    const auto downloaded = Clock::now();
    if (!outcome || !*outcome) {
        std::fprintf(stderr, "download failed: %s\n",
                     outcome ? outcome->error().localizedDescription.c_str() : "no result");
        return 1;
    }
    Expected<void, UpdateVerifier::Failure> verified = UpdateVerifier::verify(**outcome, info, download->written());
    const auto done = Clock::now();
    if (!verified) {
        std::fprintf(stderr, "verification failed: %s\n", verified.error().description().c_str());
        return 1;
    }
    std::printf("%.3f %.3f\n", std::chrono::duration<double>(downloaded - started).count(),
                std::chrono::duration<double>(done - downloaded).count());
    return 0;
}

int serve(std::uint64_t size) {
    LoopbackHttpServer server(bench::generatedArchive(size));
    bench::ServerProcess::serve(server);
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SHA-512 of the server's generated stream, read in 1 MiB pieces.
std::string generatedDigest(std::uint64_t size) {
    Sha512 digest;
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t offset = 0; offset < size; offset += chunk.size()) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
        LoopbackHttpServer::generated(offset, std::span<char>(chunk.data(), count));
        digest.update(ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), count));
    }
    return hexLowercase(digest.finish());
}

// The peers, in the order of their rows.
enum class Peer { curlAlone, curlTeeOpenssl, curlThenOpenssl };
constexpr int peerCount = 3;
constexpr const char* peerRows[peerCount] = {"download + verify vs curl -o (no digest)",
                                             "download + verify vs curl piped through tee into openssl dgst -sha512",
                                             "download + verify vs curl -o, then openssl dgst -sha512"};

struct Sides {
    bench::PairSummary pairs[peerCount];
    std::vector<double> ourDownload, ourVerify;
    long ourPeakKiB = 0, peerPeakKiB[peerCount] = {0, 0, 0};
};

// One run of a peer: its seconds and peak, or none (with the reason on stderr) when it failed or
// left another digest.
std::optional<bench::ProgramRun> runPeer(Peer peer, const std::string& url, const std::filesystem::path& destination,
                                         const std::filesystem::path& output, const std::string& expected) {
    switch (peer) {
        case Peer::curlAlone:
            return bench::runProgram({"curl", "--silent", "--fail", "-o", destination.string(), url});
        case Peer::curlTeeOpenssl: {
            // The shell's own start is a millisecond or two of a run of seconds.
            std::optional<bench::ProgramRun> piped = bench::runProgram(
                {"bash", "-o", "pipefail", "-c", "curl --silent --fail \"$1\" | tee \"$2\" | openssl dgst -sha512 -r",
                 "bench", url, destination.string()},
                output);
            if (!piped || !readText(output).starts_with(expected)) {
                std::fprintf(stderr, "the pipeline failed or printed another digest\n");
                return std::nullopt;
            }
            return piped;
        }
        case Peer::curlThenOpenssl: {
            std::optional<bench::ProgramRun> fetched =
                bench::runProgram({"curl", "--silent", "--fail", "-o", destination.string(), url});
            if (!fetched) return std::nullopt;
            std::optional<bench::ProgramRun> hashed =
                bench::runProgram({"openssl", "dgst", "-sha512", "-r", destination.string()}, output);
            if (!hashed || !readText(output).starts_with(expected)) {
                std::fprintf(stderr, "openssl failed or printed another digest\n");
                return std::nullopt;
            }
            return bench::ProgramRun{fetched->seconds + hashed->seconds,
                                     std::max(fetched->peakResidentKiB, hashed->peakResidentKiB)};
        }
    }
    return std::nullopt;
}

// The interleaved runs; false when a run failed.
bool measure(const Options& options, const std::string& url, const std::filesystem::path& scratch, std::uint64_t size,
             const std::string& expected, Sides& sides) {
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path destination = scratch / "update.zip";
    const std::filesystem::path output = scratch / "output.txt";
    constexpr int turns = peerCount + 1;
    for (int run = 0; run < options.runs; ++run) {
        double ours = 0;
        double peers[peerCount] = {0, 0, 0};
        for (int turn = 0; turn < turns; ++turn) {
            const int side = (run + turn) % turns;  // 0 is ours, then the peers in row order
            std::error_code ignored;
            std::filesystem::remove(destination, ignored);
            if (side == 0) {
                std::optional<bench::ProgramRun> result = bench::runProgram(
                    {self, std::string(childFlag), url, destination.string(), std::to_string(size), expected}, output);
                double download = 0, verify = 0;
                if (!result || std::sscanf(readText(output).c_str(), "%lf %lf", &download, &verify) != 2) return false;
                sides.ourDownload.push_back(download);
                sides.ourVerify.push_back(verify);
                sides.ourPeakKiB = std::max(sides.ourPeakKiB, result->peakResidentKiB);
                ours = result->seconds;
            } else {
                std::optional<bench::ProgramRun> result =
                    runPeer(static_cast<Peer>(side - 1), url, destination, output, expected);
                if (!result) return false;
                sides.peerPeakKiB[side - 1] = std::max(sides.peerPeakKiB[side - 1], result->peakResidentKiB);
                peers[side - 1] = result->seconds;
            }
        }
        const double load = bench::loadAverage();
        for (int peer = 0; peer < peerCount; ++peer) sides.pairs[peer].add(ours, peers[peer], load);
        std::printf("run %d: ours %.3f s, curl %.3f s, curl|tee|openssl %.3f s, curl+openssl %.3f s, load %.1f\n", run,
                    ours, peers[0], peers[1], peers[2], load);
        std::fflush(stdout);
    }
    return true;
}

int runBenchmark(const Options& options) {
    const std::optional<std::filesystem::path> made = bench::makeScratchFolder(options.parent, "bench-update");
    if (!made) return 1;
    const std::filesystem::path scratch = *made;
    const std::uint64_t size = static_cast<std::uint64_t>(options.sizeMiB) * 1024 * 1024;
    const std::string expected = generatedDigest(size);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    bool failed = false;
    Sides sides;
    {
        std::optional<bench::ServerProcess> server =
            bench::ServerProcess::start({self, std::string(serveFlag) + std::to_string(size)});
        if (!server) {
            std::fprintf(stderr, "the server could not be started\n");
            failed = true;
        } else {
            failed = !measure(options, server->url("/NORV-2.0.8-arm64-mac.zip"), scratch, size, expected, sides);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }

    const std::string sizeText = std::to_string(options.sizeMiB) + " MiB";
    std::printf("\n%d runs; ours = download task + verifier\n", options.runs);
    std::printf("| job | size | ours | peer | ratio median (min-max) | load 1 min median (min-max) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int peer = 0; peer < peerCount; ++peer) sides.pairs[peer].printRow(peerRows[peer], sizeText);
    std::printf("ours: download %.3f s + verify %.3f s, peak resident %.1f MiB; peers' peak resident %.1f, %.1f, %.1f MiB\n",
                bench::median(sides.ourDownload), bench::median(sides.ourVerify),
                static_cast<double>(sides.ourPeakKiB) / 1024.0, static_cast<double>(sides.peerPeakKiB[0]) / 1024.0,
                static_cast<double>(sides.peerPeakKiB[1]) / 1024.0, static_cast<double>(sides.peerPeakKiB[2]) / 1024.0);
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == norv::childFlag) {
        return norv::downloadAndVerify(argv[2], argv[3], std::atoll(argv[4]), argv[5]);
    }
    if (argc == 2) {
        if (auto size = norv::bench::flagValue(argv[1], norv::serveFlag)) return norv::serve(std::strtoull(size->c_str(), nullptr, 10));
    }
    auto options = norv::bench::parseDownloadOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], norv::bench::downloadUsage);
        return 2;
    }
    return norv::runBenchmark(*options);
}
