// A large download from a loopback server to a file through the download task, against
// `curl -o` of the same file. Measures what a user waits for, in interleaved pairs, and prints
// the median of the per-pair time ratios with their range, the load average and the peak
// resident size of each side.
//
//   bench_http_download [--size-mib=1024] [--runs=7] [--folder=<parent of the scratch folder>]
//
// Each side is a program started the same way, timed from its start to its exit: this program
// started again as a child for ours, curl for the peer. The server runs in a process of its own
// (this program again) and generates the body as it sends it.
//
// Every turn writes a new file, as a download does: the file of the previous turn is removed
// first, untimed, for both sides alike (writing over a kept file would favour curl, which
// truncates it and writes into the memory that frees, while the task writes a temporary file
// beside it). The scratch folder is made next to the program unless --folder names another
// parent; it and every file in it are removed at the end.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchTools.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "foundation/Digest.h"
#include "support/LoopbackHttpServer.h"

namespace norv {
namespace {

constexpr std::string_view childFlag = "--child";
constexpr std::string_view serveFlag = "--serve=";

using Options = bench::DownloadOptions;

// Moves the finished file to its destination and signals the completion.
class BenchDelegate final : public HttpDownloadDelegate {
public:
    explicit BenchDelegate(std::filesystem::path destination) : destination_(std::move(destination)) {}

    void urlSession(HttpSession&, HttpTask&, std::int64_t, std::int64_t, std::int64_t) override {}
    void urlSession(HttpSession&, HttpTask&, const std::filesystem::path& location) override {
        std::filesystem::rename(location, destination_);
    }
    void urlSession(HttpSession&, HttpTask&, const std::optional<PlatformError>& error) override {
        std::lock_guard lock(mutex_);
        error_ = error;
        done_ = true;
        changed_.notify_all();
    }

    std::optional<PlatformError> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        return error_;
    }

private:
    std::filesystem::path destination_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::optional<PlatformError> error_;
};

// The child: one download through the download task to `destination`.
int downloadWithTask(const std::string& url, const std::filesystem::path& destination) {
    CurlHttpSessionFactory http(destination.parent_path());
    auto delegate = std::make_shared<BenchDelegate>(destination);
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral(), delegate);
    session->downloadTask(HttpRequest(*Url::parse(url)))->resume();
    std::optional<PlatformError> error = delegate->wait();
    session->finishTasksAndInvalidate();
    if (error) {
        std::fprintf(stderr, "download task failed: %s (%lld)\n", error->localizedDescription.c_str(),
                     static_cast<long long>(error->code));
        return 1;
    }
    return 0;
}

// The seconds one core takes to hash `size` bytes of the generated stream held in memory, the best
// of three passes over a mebibyte that stays in the cache.
double hashingSeconds(std::uint64_t size) {
    std::vector<char> chunk(1 << 20);
    LoopbackHttpServer::generated(0, std::span<char>(chunk.data(), chunk.size()));
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        Sha512 digest;
        const auto started = bench::Clock::now();
        for (std::uint64_t hashed = 0; hashed < size; hashed += chunk.size()) digest.update(bytes);
        digest.finish();
        const double seconds = bench::secondsSince(started);
        if (pass == 0 || seconds < best) best = seconds;
    }
    return best;
}

int serve(std::uint64_t size) {
    LoopbackHttpServer server(bench::generatedArchive(size));
    bench::ServerProcess::serve(server);
}

struct Sides {
    bench::PairSummary pairs;
    long ourPeakKiB = 0, peerPeakKiB = 0;
};

// One set of interleaved pairs; false when a run failed.
bool measure(const Options& options, const std::string& url, const std::filesystem::path& scratch,
             std::uint64_t size, Sides& sides) {
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::filesystem::path destination = scratch / "update.zip";
    for (int run = 0; run < options.runs; ++run) {
        double seconds[2] = {0, 0};
        // Alternate which goes first, so that neither always meets the caches the other left.
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (run + turn) % 2 == 0;
            std::error_code ignored;
            std::filesystem::remove(destination, ignored);
            std::optional<bench::ProgramRun> result =
                oursNow ? bench::runProgram({self, std::string(childFlag), url, destination.string()})
                        : bench::runProgram({"curl", "--silent", "--fail", "-o", destination.string(), url});
            const auto written = std::filesystem::file_size(destination, ignored);
            if (!result || written != size) {
                std::fprintf(stderr, "run %d (%s) wrote %ju of %ju bytes\n", run, oursNow ? "task" : "curl",
                             static_cast<std::uintmax_t>(written), static_cast<std::uintmax_t>(size));
                return false;
            }
            long& peak = oursNow ? sides.ourPeakKiB : sides.peerPeakKiB;
            peak = std::max(peak, result->peakResidentKiB);
            seconds[oursNow ? 0 : 1] = result->seconds;
        }
        sides.pairs.add(seconds[0], seconds[1], bench::loadAverage());
        std::printf("run %d: task %.3f s, curl %.3f s, ratio %.2f, load %.1f\n", run, seconds[0], seconds[1], seconds[0] / seconds[1], sides.pairs.loads.back());
        std::fflush(stdout);
    }
    return true;
}

int runBenchmark(const Options& options) {
    const std::optional<std::filesystem::path> made = bench::makeScratchFolder(options.parent, "bench-http");
    if (!made) return 1;
    const std::filesystem::path scratch = *made;
    const std::uint64_t size = static_cast<std::uint64_t>(options.sizeMiB) * 1024 * 1024;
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
            const std::string url = server->url("/NORV.zip");
            failed = !measure(options, url, scratch, size, sides);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (failed) return 1;

    const std::string sizeText = std::to_string(options.sizeMiB) + " MiB";
    std::printf("\n%d pairs; ours = download task, peer = curl -o\n", options.runs);
    std::printf("| job | size | ours | peer | ratio median (min-max) | load 1 min median (min-max) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    sides.pairs.printRow("download", sizeText);
    const double hashing = hashingSeconds(size);
    std::printf("SHA-512 of %s in memory on one core: %.3f s, %.2f of curl's median (the task's bound)\n",
                sizeText.c_str(), hashing, hashing / bench::median(sides.pairs.peer));
    std::printf("peak resident task %.1f MiB, curl %.1f MiB\n", static_cast<double>(sides.ourPeakKiB) / 1024.0,
                static_cast<double>(sides.peerPeakKiB) / 1024.0);
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == norv::childFlag) return norv::downloadWithTask(argv[2], argv[3]);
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
