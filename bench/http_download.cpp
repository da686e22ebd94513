// A large download from a loopback server to a file through the download task, against
// `curl -o` of the same file, interleaved in one run. Prints the median throughput of each, their
// ratio and the peak resident size of both processes.
//
//   bench_http_download [--size-mib=1024] [--runs=7] [--folder=<parent of the scratch folder>]
//                       [--cold]
//
// The scratch folder is made next to the program (the build folder) unless --folder names
// another parent; it and every file in it are removed at the end.
//
// Before each timed download a file of the same size is written and removed untimed, so that
// both programs write into memory the system has just used. On a virtual machine whose host
// takes back free memory after a few seconds, the first touch of that memory otherwise costs
// several times the copy and decides the figures for both programs alike; --cold leaves it out.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "support/LoopbackHttpServer.h"

namespace norv {
namespace {

using bench::Clock;
constexpr double mebibyte = 1024.0 * 1024.0;

struct Options {
    std::int64_t sizeMiB = 1024;
    int runs = 7;
    std::filesystem::path parent;
    bool warm = true;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    options.parent = std::filesystem::canonical("/proc/self/exe").parent_path();
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        auto value = [&](std::string_view name) { return bench::flagValue(argument, name); };
        if (auto size = value("--size-mib=")) {
            options.sizeMiB = std::atoll(size->c_str());
        } else if (auto runs = value("--runs=")) {
            options.runs = std::atoi(runs->c_str());
        } else if (auto folder = value("--folder=")) {
            options.parent = *folder;
        } else if (argument == "--cold") {
            options.warm = false;
        } else {
            return std::nullopt;
        }
    }
    if (options.sizeMiB < 1 || options.runs < 1) return std::nullopt;
    return options;
}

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

struct Run {
    double seconds = 0;
    long peakResidentKiB = 0;
};

// The peak resident size of a running process, from /proc/<pid>/status.
long highWaterKiB(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

std::optional<Run> downloadWithTask(HttpSessionFactory& http, const std::string& url,
                                    const std::filesystem::path& destination) {
    auto delegate = std::make_shared<BenchDelegate>(destination);
    auto session = http.makeSession(HttpSessionConfiguration::ephemeral(), delegate);
    auto started = Clock::now();
    session->downloadTask(HttpRequest(*Url::parse(url)))->resume();
    std::optional<PlatformError> error = delegate->wait();
    double seconds = bench::secondsSince(started);
    session->finishTasksAndInvalidate();
    if (error) {
        std::fprintf(stderr, "download task failed: %s (%lld)\n", error->localizedDescription.c_str(),
                     static_cast<long long>(error->code));
        return std::nullopt;
    }
    return Run{seconds, highWaterKiB(getpid())};
}

std::optional<Run> downloadWithCurl(const std::string& url, const std::filesystem::path& destination) {
    auto started = Clock::now();
    std::optional<pid_t> spawned = bench::startProgram({"curl", "--silent", "--fail", "-o", destination.string(), url});
    if (!spawned) {
        std::fprintf(stderr, "curl could not be started\n");
        return std::nullopt;
    }
    const pid_t child = *spawned;
    // The child's own rusage would carry this process's peak through the exec, so its peak is
    // read from /proc while it runs.
    int status = 0;
    long peakKiB = 0;
    for (;;) {
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        peakKiB = std::max(peakKiB, highWaterKiB(child));
        usleep(2000);
    }
    double seconds = bench::secondsSince(started);
    if (!bench::exitedCleanly(status)) {
        std::fprintf(stderr, "curl failed with status %d\n", status);
        return std::nullopt;
    }
    return Run{seconds, peakKiB};
}

// Writes `size` bytes to a file in 1 MiB pieces and removes it.
void warmPageCache(const std::filesystem::path& path, std::uint64_t size) {
    std::vector<char> block(1 << 20, 'w');
    {
        std::ofstream file(path, std::ios::binary);
        for (std::uint64_t written = 0; written < size; written += block.size()) {
            file.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
        }
    }
    std::filesystem::remove(path);
}

int runBenchmark(const Options& options) {
    const std::optional<std::filesystem::path> made = bench::makeScratchFolder(options.parent, "bench-http");
    if (!made) return 1;
    const std::filesystem::path scratch = *made;
    const std::uint64_t size = static_cast<std::uint64_t>(options.sizeMiB) * 1024 * 1024;

    int failures = 0;
    std::vector<double> ours, theirs;
    long ourPeakKiB = 0, theirPeakKiB = 0;
    {
        LoopbackHttpServer server(bench::generatedArchive(size));
        CurlHttpSessionFactory http(scratch);
        const std::string url = server.url("/NORV.zip");
        const std::filesystem::path destination = scratch / "update.zip";

        for (int run = 0; run < options.runs && failures == 0; ++run) {
            // Alternate which goes first, so that neither always meets a warmer page cache.
            for (int turn = 0; turn < 2; ++turn) {
                bool oursNow = (run + turn) % 2 == 0;
                if (options.warm) warmPageCache(scratch / "warm", size);
                std::optional<Run> result = oursNow ? downloadWithTask(http, url, destination)
                                                    : downloadWithCurl(url, destination);
                std::error_code ignored;
                auto written = std::filesystem::file_size(destination, ignored);
                std::filesystem::remove(destination, ignored);
                if (!result || written != size) {
                    std::fprintf(stderr, "run %d (%s) wrote %ju of %ju bytes\n", run, oursNow ? "task" : "curl",
                                 static_cast<std::uintmax_t>(written), static_cast<std::uintmax_t>(size));
                    ++failures;
                    break;
                }
                double throughput = static_cast<double>(size) / mebibyte / result->seconds;
                (oursNow ? ours : theirs).push_back(throughput);
                long& peak = oursNow ? ourPeakKiB : theirPeakKiB;
                peak = std::max(peak, result->peakResidentKiB);
                std::printf("run %d %-4s %8.1f MiB/s\n", run, oursNow ? "task" : "curl", throughput);
                std::fflush(stdout);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (failures > 0) return 1;

    double ourMedian = bench::median(ours), theirMedian = bench::median(theirs);
    std::printf("size %lld MiB, %d runs each, %s\n", static_cast<long long>(options.sizeMiB), options.runs,
                options.warm ? "memory warmed before each run" : "cold");
    std::printf("download task: median %.1f MiB/s, peak resident %.1f MiB (this process, server included)\n",
                ourMedian, static_cast<double>(ourPeakKiB) / 1024.0);
    std::printf("curl -o:       median %.1f MiB/s, peak resident %.1f MiB\n", theirMedian,
                static_cast<double>(theirPeakKiB) / 1024.0);
    std::printf("ratio:         %.2f\n", ourMedian / theirMedian);
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    auto options = norv::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--size-mib=1024] [--runs=7] [--folder=<path>] [--cold]\n", argv[0]);
        return 2;
    }
    return norv::runBenchmark(*options);
}
