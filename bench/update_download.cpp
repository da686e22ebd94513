// Downloading an update archive from a loopback server through the download task, with the
// update client's own download delegate on a main queue, and verifying it with the update core's
// verifier; against `curl -o` of the same file followed by `openssl dgst -sha512`, interleaved in
// one run. Prints the median time of each, their ratio and the peak resident size of each side.
//
//   bench_update_download [--size-mib=1024] [--runs=7] [--folder=<parent of the scratch folder>]
//
// Each side runs in processes of its own, so that each peak resident size is that side's alone
// and each time includes starting its programs: the download and verification in this program
// started again as a child, the other side as curl and then openssl. The server stays in this
// process and generates the archive on the fly. The scratch folder is made next to the program
// unless --folder names another parent; it is removed at the end.
#include <sys/resource.h>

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
using bench::flagValue;
using bench::median;
constexpr double mebibyte = 1024.0 * 1024.0;
constexpr std::string_view childFlag = "--child";

struct Options {
    std::int64_t sizeMiB = 1024;
    int runs = 7;
    std::filesystem::path parent;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    options.parent = std::filesystem::canonical("/proc/self/exe").parent_path();
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (auto size = flagValue(argument, "--size-mib=")) {
            options.sizeMiB = std::atoll(size->c_str());
        } else if (auto runs = flagValue(argument, "--runs=")) {
            options.runs = std::atoi(runs->c_str());
        } else if (auto folder = flagValue(argument, "--folder=")) {
            options.parent = *folder;
        } else {
            return std::nullopt;
        }
    }
    if (options.sizeMiB < 1 || options.runs < 1) return std::nullopt;
    return options;
}

// The child: one download through the download task into `destination`, then its verification.
// Prints the two phases' seconds; the exit status says whether the file passed.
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
    Expected<void, UpdateVerifier::Failure> verified = UpdateVerifier::verify(**outcome, info);
    const auto done = Clock::now();
    if (!verified) {
        std::fprintf(stderr, "verification failed: %s\n", verified.error().description().c_str());
        return 1;
    }
    std::printf("%.3f %.3f\n", std::chrono::duration<double>(downloaded - started).count(),
                std::chrono::duration<double>(done - downloaded).count());
    return 0;
}

struct Run {
    double seconds = 0;
    long peakResidentKiB = 0;
};

// Starts a program and waits for it; its wall time and peak resident size, or none when it failed.
std::optional<Run> runProgram(std::vector<std::string> arguments, const std::filesystem::path& output = {}) {
    const std::string program = arguments.front();
    const auto started = Clock::now();
    const std::optional<pid_t> child = bench::startProgram(std::move(arguments), output);
    if (!child) {
        std::fprintf(stderr, "%s could not be started\n", program.c_str());
        return std::nullopt;
    }
    rusage usage{};
    const int status = bench::waitForExit(*child, &usage);
    const double seconds = bench::secondsSince(started);
    if (!bench::exitedCleanly(status)) {
        std::fprintf(stderr, "%s failed with status %d\n", program.c_str(), status);
        return std::nullopt;
    }
    return Run{seconds, usage.ru_maxrss};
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

int runBenchmark(const Options& options) {
    const std::optional<std::filesystem::path> made = bench::makeScratchFolder(options.parent, "bench-update");
    if (!made) return 1;
    const std::filesystem::path scratch = *made;
    const std::uint64_t size = static_cast<std::uint64_t>(options.sizeMiB) * 1024 * 1024;
    const std::string expected = generatedDigest(size);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    int failures = 0;
    std::vector<double> ours, theirs, ourDownload, ourVerify, theirDownload, theirHash;
    long ourPeakKiB = 0, theirPeakKiB = 0;
    {
        LoopbackHttpServer server(bench::generatedArchive(size));
        const std::string url = server.url("/NORV-2.0.8-arm64-mac.zip");
        const std::filesystem::path destination = scratch / "update.zip";
        const std::filesystem::path output = scratch / "output.txt";

        for (int run = 0; run < options.runs && failures == 0; ++run) {
            // Alternate which goes first, so that neither always meets a warmer page cache.
            for (int turn = 0; turn < 2 && failures == 0; ++turn) {
                const bool oursNow = (run + turn) % 2 == 0;
                std::optional<Run> result;
                if (oursNow) {
                    result = runProgram({self, std::string(childFlag), url, destination.string(), std::to_string(size),
                                         expected},
                                        output);
                    if (result) {
                        double download = 0, verify = 0;
                        if (std::sscanf(readText(output).c_str(), "%lf %lf", &download, &verify) == 2) {
                            ourDownload.push_back(download);
                            ourVerify.push_back(verify);
                        }
                    }
                } else {
                    std::optional<Run> fetched =
                        runProgram({"curl", "--silent", "--fail", "-o", destination.string(), url});
                    std::optional<Run> hashed =
                        fetched ? runProgram({"openssl", "dgst", "-sha512", "-r", destination.string()}, output)
                                : std::nullopt;
                    if (hashed && readText(output).starts_with(expected)) {
                        result = Run{fetched->seconds + hashed->seconds,
                                     std::max(fetched->peakResidentKiB, hashed->peakResidentKiB)};
                        theirDownload.push_back(fetched->seconds);
                        theirHash.push_back(hashed->seconds);
                    } else if (hashed) {
                        std::fprintf(stderr, "openssl printed another digest\n");
                    }
                }
                std::error_code ignored;
                std::filesystem::remove(destination, ignored);
                if (!result) {
                    std::fprintf(stderr, "run %d (%s) failed\n", run, oursNow ? "task" : "curl+openssl");
                    ++failures;
                    break;
                }
                (oursNow ? ours : theirs).push_back(result->seconds);
                long& peak = oursNow ? ourPeakKiB : theirPeakKiB;
                peak = std::max(peak, result->peakResidentKiB);
                std::printf("run %d %-12s %7.3f s  %8.1f MiB/s\n", run, oursNow ? "task+verify" : "curl+openssl",
                            result->seconds, static_cast<double>(size) / mebibyte / result->seconds);
                std::fflush(stdout);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (failures > 0) return 1;

    const double ourMedian = median(ours), theirMedian = median(theirs);
    std::printf("size %lld MiB, %d runs each\n", static_cast<long long>(options.sizeMiB), options.runs);
    std::printf("download task + verifier: median %.3f s (download %.3f s, verify %.3f s), peak resident %.1f MiB\n",
                ourMedian, median(ourDownload), median(ourVerify), static_cast<double>(ourPeakKiB) / 1024.0);
    std::printf("curl -o + openssl dgst:   median %.3f s (curl %.3f s, openssl %.3f s), peak resident %.1f MiB\n",
                theirMedian, median(theirDownload), median(theirHash), static_cast<double>(theirPeakKiB) / 1024.0);
    std::printf("time ratio (ours / theirs): %.2f (goal: at most 0.80)\n", ourMedian / theirMedian);
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == norv::childFlag) {
        return norv::downloadAndVerify(argv[2], argv[3], std::atoll(argv[4]), argv[5]);
    }
    auto options = norv::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--size-mib=1024] [--runs=7] [--folder=<path>]\n", argv[0]);
        return 2;
    }
    return norv::runBenchmark(*options);
}
