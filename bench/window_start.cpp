// Window start and page round trips of the NORV program against a minimal WebKitGTK host of the
// same page (bench_raw_webkit_host), interleaved, under the display the benchmark runs on (run
// it with xvfb-run -a). For each program: the time from process start to the page's first
// "native" message ("ready"), the time of 1,000 native -> page -> native round trips (each an
// "activity" message answered with a call of the page's onLiveActivity, timed by the page), and
// the peak resident size of the program and of its web processes. Each run is a pair, the side
// that goes first alternating from run to run, so that neither always meets the caches the other
// left; a pair counts only when both sides completed. Prints the medians and, for each figure,
// the median of the per-pair ratios NORV / raw host with their range.
//
// Both sides run on one session bus, as on any desktop: the one of the environment, or else a
// private one that the benchmark starts (without a bus, GTK's application object would start
// one of its own inside NORV's time, which the bare host never needs).
//
//   bench_window_start [--runs=7]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

#include "BenchTools.h"
#include "support/LoopbackHttpServer.h"

extern char** environ;

namespace norv {
namespace {

namespace fs = std::filesystem;
using bench::Clock;

constexpr int roundTrips = 1000;

// The page says ready in its first script; once the native side first calls onLiveActivity (in
// answer to "ready"), it runs the round trips and logs their time.
const std::string page = R"(<!doctype html><html><head><script>
const post = (name) => window.webkit.messageHandlers.native.postMessage({name, payload: {}});
let started = false, count = 0, t0 = 0;
window.norv = { onLiveActivity() {
  if (!started) { started = true; t0 = performance.now(); post('activity'); return; }
  if (++count < )" + std::to_string(roundTrips) + R"() { post('activity'); return; }
  window.webkit.messageHandlers.log.postMessage('roundtrips ' + (performance.now() - t0).toFixed(3));
} };
post('ready');
</script></head><body><h1>bench</h1></body></html>)";

struct Run {
    double firstMessage = 0;  // seconds from the spawn
    double roundTrips = 0;    // seconds for all of them, as the page timed them
    double programPeakMiB = 0;
    double webProcessesPeakMiB = 0;
};

double peakMiB(pid_t pid) { return static_cast<double>(bench::highWaterKiB(pid)) / 1024.0; }

// The sum of the peaks of the program's child processes (WebKit's web and network processes).
double childrenPeakMiB(pid_t parent) {
    double total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) total += peakMiB(std::stoi(name));
    }
    return total;
}

// Starts the program with its standard output on a pipe, reads its lines until the round-trip
// line, and measures; none when it failed or took longer than 60 s.
std::optional<Run> measure(std::vector<std::string> arguments, const std::string& readyLine,
                           const std::string& roundTripPrefix) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t child = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    Run run;
    bool ready = false;
    bool done = false;
    std::string buffer;
    while (!done && bench::secondsSince(start) < 60) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!ready && line == readyLine) {
                run.firstMessage = bench::secondsSince(start);
                ready = true;
            } else if (ready && line.rfind(roundTripPrefix, 0) == 0) {
                run.roundTrips = std::atof(line.c_str() + roundTripPrefix.size()) / 1000.0;
                done = true;
            }
        }
    }
    if (done) {
        run.programPeakMiB = peakMiB(child);
        run.webProcessesPeakMiB = childrenPeakMiB(child);
    }
    kill(child, SIGTERM);
    bench::waitForExit(child);
    close(pipeFds[0]);
    if (!done) return std::nullopt;
    return run;
}

// A dbus-daemon of the benchmark's own, its address in DBUS_SESSION_BUS_ADDRESS while it runs.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string address;
        for (char c; spawned == 0 && read(out[0], &c, 1) == 1 && c != '\n';) address += c;
        close(out[0]);
        if (spawned != 0) {
            pid_ = 0;
        } else if (!address.empty()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            started_ = true;
        }
    }
    ~PrivateSessionBus() {
        if (pid_ <= 0) return;
        if (started_) unsetenv("DBUS_SESSION_BUS_ADDRESS");
        kill(pid_, SIGTERM);
        bench::waitForExit(pid_);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    bool started() const { return started_; }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

// Each figure of a run as one summary of pairs.
struct Figures {
    bench::PairSummary firstMessage, roundTrips, programPeak, webPeak, totalPeak;
    void add(const Run& norv, const Run& raw, double load) {
        firstMessage.add(norv.firstMessage, raw.firstMessage, load);
        roundTrips.add(norv.roundTrips, raw.roundTrips, load);
        programPeak.add(norv.programPeakMiB, raw.programPeakMiB, load);
        webPeak.add(norv.webProcessesPeakMiB, raw.webProcessesPeakMiB, load);
        totalPeak.add(norv.programPeakMiB + norv.webProcessesPeakMiB, raw.programPeakMiB + raw.webProcessesPeakMiB,
                      load);
    }
};

// NORV reads its environment from its preferences: a profile of its own that shows `url`.
void writeProfile(const fs::path& home, const std::string& url) {
    fs::create_directories(home / ".config/norv/preferences");
    std::ofstream(home / ".config/norv/preferences/com.brenhold.norv.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>norv.environment</key><string>custom</string><key>norv.customURL</key><string>"
        << url << "</string></dict></plist>\n";
}

int runBenchmark(int runs) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        auto response = LoopbackHttpServer::Response::text(200, page);
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        return response;
    });
    const std::string url = server.url("/");
    const std::optional<fs::path> scratch = bench::makeScratchFolder(fs::temp_directory_path(), "norv-window-start");
    if (!scratch) return 1;
    // Both programs start from the same empty XDG folders, as on a first launch.
    const fs::path home = *scratch / "home";
    writeProfile(home, url);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);

    std::optional<PrivateSessionBus> bus;
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        bus.emplace();
        if (!bus->started()) {
            std::fprintf(stderr, "no session bus, and dbus-daemon did not start one\n");
            fs::remove_all(*scratch);
            return 1;
        }
    }

    Figures figures;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        std::optional<Run> norv, raw;
        for (int turn = 0; turn < 2; ++turn) {
            if ((run + turn) % 2 == 0) {
                norv = measure({NORV_PROGRAM}, "[bridge] page ready", "[web] \"roundtrips ");
            } else {
                raw = measure({NORV_RAW_WEBKIT_HOST, url}, "ready", "roundtrips ");
            }
        }
        if (norv && raw) {
            figures.add(*norv, *raw, bench::loadAverage());
        } else {
            ++failures;
        }
    }
    fs::remove_all(*scratch);
    if (figures.firstMessage.ratios.empty()) {
        std::fprintf(stderr, "no complete pair (%d failed)\n", failures);
        return 1;
    }
    const auto row = [](const char* what, const bench::PairSummary& summary, double scale, const char* unit) {
        const auto [low, high] = std::minmax_element(summary.ratios.begin(), summary.ratios.end());
        std::printf("%-40s %8.1f %-3s %8.1f %-3s %6.2f (%.2f-%.2f)\n", what, bench::median(summary.ours) * scale, unit,
                    bench::median(summary.peer) * scale, unit, bench::median(summary.ratios), *low, *high);
    };
    std::printf("%s session bus\n", bus ? "a private" : "the environment's");
    std::printf("%d pairs, the first side alternating; %d failed; load %.1f (%.1f-%.1f)\n",
                static_cast<int>(figures.firstMessage.ratios.size()), failures, bench::median(figures.firstMessage.loads),
                *std::min_element(figures.firstMessage.loads.begin(), figures.firstMessage.loads.end()),
                *std::max_element(figures.firstMessage.loads.begin(), figures.firstMessage.loads.end()));
    std::printf("%-40s %12s %12s %s\n", "", "NORV", "raw host", "ratio median of pairs (min-max)");
    row("start to first native message", figures.firstMessage, 1000, "ms");
    row("1000 native-page-native trips", figures.roundTrips, 1000, "ms");
    row("program peak resident", figures.programPeak, 1, "MiB");
    row("web/network processes peak", figures.webPeak, 1, "MiB");
    row("all processes peak", figures.totalPeak, 1, "MiB");
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (auto value = norv::bench::flagValue(argv[i], "--runs=")) {
            runs = std::atoi(value->c_str());
        } else {
            std::fprintf(stderr, "usage: %s [--runs=7]\n", argv[0]);
            return 2;
        }
    }
    return norv::runBenchmark(runs < 1 ? 1 : runs);
}
