// The whole update road of the real NORV program, as a user waits for it: version 1 installed in
// a home of its own, version 2 with a payload of noise files added before sealing, served as an
// update archive over HTTPS by the road's loopback server behind its TLS proxy (NorvRoad), from
// the answer that starts the download to the first window of the relaunched version 2. Each
// phase is set against the tool a user would run for it, as a program of its own on the same
// bytes.
//
// Every stamp is taken in this program from one steady clock, as the kernel or the X server
// reports what the programs do (RoadTimeline, WindowMaps): a log line when the write that ends it
// is reported, a rename when inotify reports it, a window when it is mapped. The phases:
//
//   download        NORV's "[update] downloading …" (logged as the download starts, just after
//                   the benchmark answered "Download") to update.zip renamed into its
//                   Application Support folder (the download's end)
//   verify          that rename to "[update] download verified: …" (the download hashes as it
//                   writes, so this is a look at the file's state, not a pass over its bytes: it
//                   has no peer of its own, and "download + verify" is the row to compare)
//   (answer)        the benchmark presses "Install and Relaunch" on that line: not counted
//   request         "[update] asking the updater service to stage …" to updater.log's "stage
//                   requested by pid …" (the service starts and checks its caller)
//   stage           "stage requested" to "finishing step started; the app may quit now": unpack
//                   hashing as it writes, signature check, version checks, the copy of the
//                   service bundle, the finishing step's start; split at "unpacked …" (unpack)
//                   and "signature OK" (the rest of the check once the unpack has ended)
//   quit            "finishing step started" to the first rename in Applications: the answer
//                   reaches NORV and NORV ends (NORV ends: this program reaps it at once, as a
//                   desktop's parent process would), then the finishing step sees it gone (the
//                   end seen: its poll every 200 ms)
//   swap            the first rename in Applications (the new bundle brought beside the old) to
//                   the finishing step's first log line after the last rename there, an upper
//                   bound: it includes writing that line, and the watcher's wake-up, which on a
//                   loaded machine may let the finishing step wait for a processor (the first
//                   rename's own time comes before its stamp and is not counted). A second row
//                   times the finishing step's three moves (move beside, exchange, move aside)
//                   in this program, on the peers' tree, against mv.
//   renames seen    the first to the last rename as the watcher saw them: 0 when one read
//                   brought them all (below its wake-up time)
//   relaunch        that line to the relaunched NORV's first window (its _NET_WM_PID is the pid
//                   of updater.log's "opened … (pid N)"); split at "signature OK at the
//                   destination" (check in place) and the rest (start), which splits at
//                   "opened …" (the result record written and synced, the program spawned) and
//                   the window
//   road            download + verify + request … relaunch: everything but the answer
//
// Peers, each started with posix_spawn and timed from its start to its exit:
//   download        curl -o through the same proxy, with the same authority, from the same server
//                   and, to show what the server and the proxy can give at all, curl -o /dev/null
//   download + verify  curl -o, then openssl dgst -sha512 on curl's file; and curl | tee <file> |
//                   openssl dgst -sha512, the peer that hashes while it downloads, as ours does
//   stage           bsdtar -x of curl's file, then cp -a of the installed service bundle
//   unpack          bsdtar -x alone
//   check in place  openssl dgst -sha256 over every file of bsdtar's tree (the same SHA-256 code
//                   as the check's own, where coreutils' is several times slower)
//   swap            mv, three times: the same three moves, in a folder of the same file system
//   start           version 2 started as the road starts NORV, to its first window
//   road            the sum of the peers above but unpack and curl -o /dev/null
//
// The server and the proxy run in this program, which is neither side: during a download it only
// serves and waits on the watchers. The server copies the archive into each answer before it
// sends it; both sides wait for that copy alike.
//
// Each run is one road with a fresh NorvRoad and one pass of every peer, the side that goes first
// alternating, each side starting once the other's files are written back; the first run of a
// size is printed as cold, the rest as warm. Rows give the medians, the median of the per-run
// ratios (ours / peer, of times) with their range, and the load average; then the goals, and the
// peak resident sizes of both sides.
//
//   bench_update_road [--sizes-mb=100,500] [--runs=3] [--files-per-mb=10]
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchTools.h"
#include "NorvRoad.h"
#include "ProcessPeaks.h"
#include "RoadTimeline.h"
#include "WindowMaps.h"
#include "support/ProgramsStartedFrom.h"
#include "updater/FileOperations.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::RoadTimeline;
using bench::WindowMaps;
using Clock = std::chrono::steady_clock;

constexpr std::string_view archiveUrl = "https://updates.norv.example/publish/darwin/arm64/NORV-2.0.0-arm64-mac.zip";
constexpr std::string_view serviceBundle = "Contents/XPCServices/com.brenhold.norv.updater.xpc";

struct Options {
    std::vector<long> sizesMB{100, 500};
    int runs = 3;
    long filesPerMB = 10;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (auto sizes = bench::flagValue(argument, "--sizes-mb=")) {
            options.sizesMB.clear();
            std::istringstream list(*sizes);
            for (std::string size; std::getline(list, size, ',');) options.sizesMB.push_back(std::atol(size.c_str()));
        } else if (auto runs = bench::flagValue(argument, "--runs=")) {
            options.runs = std::atoi(runs->c_str());
        } else if (auto files = bench::flagValue(argument, "--files-per-mb=")) {
            options.filesPerMB = std::atol(files->c_str());
        } else {
            return std::nullopt;
        }
    }
    const bool sizesValid = !options.sizesMB.empty() &&
                            std::all_of(options.sizesMB.begin(), options.sizesMB.end(), [](long s) { return s >= 1; });
    if (!sizesValid || options.runs < 1 || options.filesPerMB < 1) return std::nullopt;
    return options;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::uint64_t treeBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
    }
    return total;
}

// The two sealed builds of one size: version 1 as installed, and the archive of version 2 with
// the feed that describes it.
struct Builds {
    TemporaryFolder folder;
    fs::path version1 = folder / "one" / "NORV.app";
    std::string archive;
    std::string feed;
    std::uint64_t bundleBytes = 0;

    Builds(long payloadMB, long filesPerMB) {
        NorvRoad::makeApp(version1, "1.0.0");
        const fs::path version2 = folder / "two" / "NORV.app";
        const long files = payloadMB * filesPerMB;
        NorvRoad::makeApp(version2, "2.0.0", [&](const fs::path& app) {
            bench::fillWithNoiseFiles(app, files, static_cast<std::size_t>(payloadMB * 1000 * 1000 / files));
        });
        bundleBytes = treeBytes(version2);
        archive = NorvRoad::zipOf(folder / "two", {"NORV.app"});
        fs::remove_all(folder / "two");
        const std::string digest = NorvRoad::sha512Base64(archive);
        const std::string name(NorvRoad::archiveName);
        feed = "version: 2.0.0\nfiles:\n  - url: " + name + "\n    sha512: " + digest +
               "\n    size: " + std::to_string(archive.size()) + "\npath: " + name + "\nsha512: " + digest + "\n";
    }
};

// The processes started from the road's folder whose executable is `name`.
std::vector<pid_t> processesNamed(const fs::path& folder, std::string_view name) {
    std::vector<pid_t> found;
    for (const StartedProgram& program : programsStartedFrom(folder)) {
        if (program.executable.filename() == name) found.push_back(program.pid);
    }
    return found;
}

// The first such process, once there is one.
std::optional<pid_t> waitForProcess(const fs::path& folder, std::string_view name) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        if (const auto found = processesNamed(folder, name); !found.empty()) return found.front();
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// The environment NORV runs with: where the benchmark finds the road's display, proxy and
// certificate authority, which NorvRoad keeps to itself.
std::map<std::string, std::string> environmentOf(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/environ", std::ios::binary);
    std::map<std::string, std::string> variables;
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (const auto equals = entry.find('='); equals != std::string::npos) {
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    return variables;
}

std::string tail(const std::string& text, std::size_t length = 3000) {
    return text.size() <= length ? text : text.substr(text.size() - length);
}

// One run's times in seconds, by job.
using Figures = std::map<std::string, double>;

// Reaps NORV the moment it ends, as the parent of a program on a desktop does: until then the
// ended process stays visible to the finishing step, which waits for it to be gone.
class Reaper {
public:
    explicit Reaper(pid_t process)
        : thread_([this, process] {
              int status = 0;
              const pid_t reaped = ::waitpid(process, &status, 0);
              std::lock_guard lock(mutex_);
              if (reaped == process) ended_ = Clock::now();
              changed_.notify_all();
          }) {}
    ~Reaper() { thread_.join(); }

    // When the process ended, waiting up to `limit`.
    std::optional<Clock::time_point> ended(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return ended_.has_value(); });
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> ended_;
    std::thread thread_;
};

// The road itself, from the menu check to the relaunched window.
struct Road {
    NorvRoad& road;
    RoadTimeline& timeline;
    WindowMaps& windows;
    Reaper& first;

    std::optional<Figures> run() {
        std::size_t at = timeline.events().size();
        const auto next = [&](std::string_view source, std::string_view text,
                              std::chrono::seconds limit) -> std::optional<RoadTimeline::Found> {
            auto found = timeline.waitFor(source, text, limit, at);
            if (!found) {
                std::fprintf(stderr, "the road stopped before \"%.*s\" (%.*s)\nNORV:\n%s\nupdater:\n%s\n",
                             static_cast<int>(text.size()), text.data(), static_cast<int>(source.size()), source.data(),
                             tail(road.log()).c_str(), tail(readUpdaterLog()).c_str());
                return std::nullopt;
            }
            at = found->index + 1;
            return found;
        };
        if (!road.activate("checkForUpdates")) {
            std::fprintf(stderr, "NORV does not take the menu command\n");
            return std::nullopt;
        }
        if (!next("norv", "[update] 2.0.0 available (running 1.0.0); asking", 60s)) return std::nullopt;
        road.pressReturn();  // "Download"
        const auto downloading = next("norv", "[update] downloading ", 30s);
        if (!downloading) return std::nullopt;
        const auto downloaded = next("support", "moved to update.zip", 600s);
        if (!downloaded) return std::nullopt;
        const auto verified = next("norv", "[update] download verified", 300s);
        if (!verified) return std::nullopt;
        road.pressReturn();  // "Install and Relaunch"
        const auto asking = next("norv", "[update] asking the updater service to stage ", 30s);
        if (!asking) return std::nullopt;
        const auto requested = next("updater", "stage requested by pid ", 60s);
        if (!requested) return std::nullopt;
        const auto unpacked = next("updater", "unpacked NORV.app into ", 600s);
        if (!unpacked) return std::nullopt;
        const auto signature = next("updater", "signature OK: ", 600s);
        if (!signature) return std::nullopt;
        const auto started = next("updater", "finishing step started", 60s);
        if (!started) return std::nullopt;
        const auto firstMove = next("applications", "moved ", 60s);
        if (!firstMove) return std::nullopt;
        const auto quitAt = first.ended(0s);
        if (!quitAt) {
            std::fprintf(stderr, "the swap began before NORV 1 ended\n");
            return std::nullopt;
        }
        const auto inPlace = next("updater", "signature OK at the destination", 600s);
        if (!inPlace) return std::nullopt;
        const auto opened = next("updater", "finish: opened ", 60s);
        if (!opened) return std::nullopt;
        // The renames of one swap come in one burst and often share a stamp; the finishing step's
        // first line after the last of them bounds the swap from above.
        const std::vector<RoadTimeline::Event> events = timeline.events();
        std::size_t lastMove = firstMove->index;
        for (std::size_t i = firstMove->index; i < inPlace->index; ++i) {
            if (events[i].source == "applications") lastMove = i;
        }
        Clock::time_point swapped = events[lastMove].at;
        for (std::size_t i = lastMove; i < inPlace->index; ++i) {
            if (events[i].source == "updater") {
                swapped = events[i].at;
                break;
            }
        }
        const std::string& line = events[opened->index].text;
        const auto pidAt = line.rfind("(pid ");
        const pid_t relaunched = pidAt == std::string::npos ? 0 : std::atoi(line.c_str() + pidAt + 5);
        const auto window = windows.waitForWindowOf(relaunched, 60s);
        if (!window) {
            std::fprintf(stderr, "the relaunched NORV (pid %d) shows no window\n", relaunched);
            return std::nullopt;
        }

        Figures figures;
        figures["download"] = seconds(downloaded->at - downloading->at);
        figures["verify"] = seconds(verified->at - downloaded->at);
        figures["download + verify"] = seconds(verified->at - downloading->at);
        figures["download + verify, overlapping"] = figures["download + verify"];
        figures["download, to nowhere"] = figures["download"];
        figures["request"] = seconds(requested->at - asking->at);
        figures["stage"] = seconds(started->at - requested->at);
        figures["unpack"] = seconds(unpacked->at - requested->at);
        figures["check after unpack"] = seconds(signature->at - unpacked->at);
        figures["quit"] = seconds(firstMove->at - started->at);
        figures["NORV ends"] = seconds(*quitAt - started->at);
        figures["the end seen"] = seconds(firstMove->at - *quitAt);
        figures["swap on the road"] = seconds(swapped - firstMove->at);
        figures["renames seen"] = seconds(events[lastMove].at - firstMove->at);
        figures["check in place"] = seconds(inPlace->at - swapped);
        figures["start"] = seconds(*window - inPlace->at);
        figures["record and spawn"] = seconds(opened->at - inPlace->at);
        figures["to its window"] = seconds(*window - opened->at);
        figures["relaunch"] = seconds(*window - swapped);
        figures["road"] = seconds(verified->at - downloading->at) + seconds(*window - asking->at);
        return figures;
    }

    std::string readUpdaterLog() const {
        std::ifstream in(road.updaterLog());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Every peer once, on the bytes the road serves; their times by the job they stand beside.
struct Peers {
    NorvRoad& road;
    const Builds& builds;
    std::string proxy;
    std::string authority;
    std::map<std::string, long>& peaks;
    double swapMoves = 0;  // the finishing step's moves made in this process on the peers' tree

    std::optional<Figures> run() {
        ::sync();  // neither side starts with the other's files still being written back
        const fs::path folder = road.folder / "peer";
        fs::create_directories(folder / "unpacked");
        fs::create_directories(folder / "Applications");
        const fs::path file = folder / "update.zip";
        Figures figures;
        const auto time = [&](const std::string& job, const std::string& tool, std::vector<std::string> arguments,
                              const fs::path& output = {}) {
            const auto ran = bench::runProgram(std::move(arguments), output);
            if (!ran) return false;
            figures[job] += ran->seconds;
            peaks[tool] = std::max(peaks[tool], ran->peakResidentKiB);
            return true;
        };
        if (!time("download", "curl", {"curl", "-sS", "--fail", "-o", file.string(), "--proxy", proxy, "--cacert", authority,
                                       std::string(archiveUrl)}) ||
            !time("download, to nowhere", "curl", {"curl", "-sS", "--fail", "-o", "/dev/null", "--proxy", proxy,
                                                   "--cacert", authority, std::string(archiveUrl)}) ||
            !time("verify", "openssl", {"openssl", "dgst", "-sha512", file.string()}, "/dev/null") ||
            !time("download + verify, overlapping", "curl | tee | openssl",
                  {"bash", "-o", "pipefail", "-c",
                   "curl -sS --fail --proxy \"$1\" --cacert \"$2\" \"$3\" | tee \"$4\" | openssl dgst -sha512",
                   "bench", proxy, authority, std::string(archiveUrl), (folder / "piped.zip").string()},
                  "/dev/null") ||
            !time("unpack", "bsdtar", {"bsdtar", "-x", "-f", file.string(), "-C", (folder / "unpacked").string()}) ||
            !time("copy", "cp", {"cp", "-a", (road.installedApp() / serviceBundle).string(), (folder / "service").string()})) {
            return std::nullopt;
        }
        if (fs::file_size(file) != builds.archive.size() || fs::file_size(folder / "piped.zip") != builds.archive.size()) {
            std::fprintf(stderr, "curl's file is not the archive\n");
            return std::nullopt;
        }
        std::vector<std::string> sha256{"openssl", "dgst", "-sha256"};
        const std::size_t named = sha256.size();
        for (const auto& entry : fs::recursive_directory_iterator(folder / "unpacked")) {
            if (entry.is_regular_file() && !entry.is_symlink()) sha256.push_back(entry.path().string());
        }
        std::sort(sha256.begin() + static_cast<std::ptrdiff_t>(named), sha256.end());
        if (!time("check in place", "openssl", sha256, "/dev/null")) return std::nullopt;
        const fs::path applications = folder / "Applications";
        fs::copy(builds.version1, applications / "NORV.app",
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
        const std::string incoming = (applications / ".NORV.app.new").string();
        const std::string installed = (applications / "NORV.app").string();
        const std::string aside = (applications / ".NORV.app.old").string();
        const std::string unpackedApp = (folder / "unpacked" / "NORV.app").string();
        // The finishing step's three moves in this process, then undone for mv.
        const auto moving = Clock::now();
        if (!FileOperations::moveItem(unpackedApp, incoming) || !FileOperations::exchangeItems(incoming, installed) ||
            !FileOperations::moveItem(incoming, aside)) {
            std::fprintf(stderr, "the finishing step's moves fail here\n");
            return std::nullopt;
        }
        swapMoves = seconds(Clock::now() - moving);
        if (!FileOperations::moveItem(aside, incoming) || !FileOperations::exchangeItems(incoming, installed) ||
            !FileOperations::moveItem(incoming, unpackedApp)) {
            return std::nullopt;
        }
        if (!time("swap", "mv", {"mv", unpackedApp, incoming}) || !time("swap", "mv", {"mv", installed, aside}) ||
            !time("swap", "mv", {"mv", incoming, installed})) {
            return std::nullopt;
        }
        fs::remove_all(folder);
        figures["download + verify"] = figures["download"] + figures["verify"];
        figures["stage"] = figures["unpack"] + figures["copy"];
        return figures;
    }
};

// The installed NORV started as the road starts it, to its first window: the peer of the
// relaunch's start.
std::optional<double> plainStart(NorvRoad& road, WindowMaps& windows) {
    road.quitAll();
    const auto started = Clock::now();
    road.launch();
    const auto process = waitForProcess(road.folder.path(), "NORV");
    if (!process) return std::nullopt;
    const auto window = windows.waitForWindowOf(*process, 60s);
    if (!window) return std::nullopt;
    return seconds(*window - started);
}

std::string roleOf(const fs::path& executable) {
    const std::string name = executable.filename();
    if (name == "NORV") return "NORV";
    if (name != "com.brenhold.norv.updater") return "";
    // The finishing step runs from the service's copy in its staging folder.
    return executable.string().find("/.cache/") != std::string::npos ? "finishing step" : "updater service";
}

struct Pair {
    Figures ours, peer;
    double load = 0;
};

// One road and one pass of the peers; `oursFirst` says which goes first.
std::optional<Pair> runOnce(const Builds& builds, bool oursFirst, std::map<std::string, long>& ourPeaks,
                            std::map<std::string, long>& peerPeaks) {
    NorvRoad road;
    fs::copy(builds.version1, road.installedApp(),
             fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
    const fs::path norvLog = road.folder / "norv.log";
    fs::create_directories(road.updaterLog().parent_path());
    fs::create_directories(road.appSupport());
    std::ofstream(norvLog).close();
    std::ofstream(road.updaterLog()).close();
    NorvRoad::Archive served;
    served.bytes = builds.archive;
    served.feed = builds.feed;
    road.serve(std::move(served));

    // A first start tells where the road's display, proxy and authority are.
    road.launch();
    const auto first = waitForProcess(road.folder.path(), "NORV");
    if (!first) {
        std::fprintf(stderr, "NORV does not start\n%s\n", road.log().c_str());
        return std::nullopt;
    }
    std::map<std::string, std::string> environment = environmentOf(*first);
    for (int i = 0; i < 100 && environment["DISPLAY"].empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        environment = environmentOf(*first);
    }
    road.quitAll();
    WindowMaps windows(environment["DISPLAY"]);
    RoadTimeline timeline({{"norv", norvLog}, {"updater", road.updaterLog()}},
                          {{"applications", road.applications()}, {"support", road.appSupport()}});
    Peers peers{road, builds, environment["HTTPS_PROXY"], environment["CURL_CA_BUNDLE"], peerPeaks};

    Pair pair;
    pair.load = bench::loadAverage();
    std::optional<Figures> theirs;
    if (!oursFirst && !(theirs = peers.run())) return std::nullopt;
    std::optional<Figures> ours;
    {
        const std::size_t logged = road.log().size();
        bench::ProcessPeaks peaks(road.folder.path(), roleOf);
        ::sync();
        road.launch();
        if (!road.waitFor("[update] feed ", 20s, logged)) {
            std::fprintf(stderr, "NORV does not start its update controller\n%s\n", road.log().c_str());
            return std::nullopt;
        }
        const auto process = waitForProcess(road.folder.path(), "NORV");
        if (!process) return std::nullopt;
        Reaper reaper(*process);
        ours = Road{road, timeline, windows, reaper}.run();
        if (!ours) road.quitAll();
        if (!ours) return std::nullopt;
        for (const auto& [role, peak] : peaks.peaks()) ourPeaks[role] = std::max(ourPeaks[role], peak);
    }
    road.quitAll();
    if (oursFirst && !(theirs = peers.run())) return std::nullopt;
    const auto start = plainStart(road, windows);
    if (!start) {
        std::fprintf(stderr, "version 2 started alone shows no window\n%s\n", tail(road.log()).c_str());
        return std::nullopt;
    }
    (*theirs)["start"] = *start;
    (*theirs)["swap, its moves here"] = (*theirs)["swap"];
    (*ours)["swap, its moves here"] = peers.swapMoves;
    (*theirs)["relaunch"] = (*theirs)["check in place"] + *start;
    (*theirs)["road"] = (*theirs)["download + verify"] + (*theirs)["stage"] + (*theirs)["check in place"] +
                        (*theirs)["swap"] + *start;
    pair.ours = std::move(*ours);
    pair.peer = std::move(*theirs);
    return pair;
}

struct Job {
    const char* name;
    const char* peer;
    bool milliseconds = false;
};

const std::vector<Job> jobs = {
    {"download", "curl -o"},
    {"download, to nowhere", "curl -o /dev/null: the pace of server and proxy"},
    {"verify", "", true},
    {"download + verify", "curl -o, then openssl dgst -sha512"},
    {"download + verify, overlapping", "curl piped through tee into openssl dgst -sha512"},
    {"request", ""},
    {"stage", "bsdtar -x + cp -a"},
    {"unpack", "bsdtar -x"},
    {"check after unpack", ""},
    {"quit", ""},
    {"NORV ends", ""},
    {"the end seen", ""},
    {"swap on the road", "", true},
    {"renames seen", "", true},
    {"swap, its moves here", "mv x3", true},
    {"relaunch", "openssl dgst -sha256 + start"},
    {"check in place", "openssl dgst -sha256"},
    {"start", "start of version 2"},
    {"record and spawn", ""},
    {"to its window", ""},
    {"road", "sum of the peers"},
};

void printRows(const std::vector<Pair>& pairs, const std::string& size, const std::string& when) {
    for (const Job& job : jobs) {
        bench::PairSummary summary;
        for (const Pair& pair : pairs) {
            const double peer = pair.peer.count(job.name) ? pair.peer.at(job.name) : 0;
            summary.add(pair.ours.at(job.name), peer, pair.load);
        }
        const double scale = job.milliseconds ? 1e3 : 1;
        const char* unit = job.milliseconds ? "ms" : "s";
        const std::string name = std::string(job.name) + (job.peer[0] ? std::string(" (") + job.peer + ")" : "") + ", " + when;
        if (!job.peer[0]) {
            std::printf("| %s | %s | %.3f %s | - | - | %.1f |\n", name.c_str(), size.c_str(), bench::median(summary.ours) * scale,
                        unit, bench::median(summary.loads));
            continue;
        }
        const auto [low, high] = std::minmax_element(summary.ratios.begin(), summary.ratios.end());
        const auto [lowLoad, highLoad] = std::minmax_element(summary.loads.begin(), summary.loads.end());
        std::printf("| %s | %s | %.3f %s | %.3f %s | %.3f (%.3f-%.3f) | %.1f (%.1f-%.1f) |\n", name.c_str(), size.c_str(),
                    bench::median(summary.ours) * scale, unit, bench::median(summary.peer) * scale, unit,
                    bench::median(summary.ratios), *low, *high, bench::median(summary.loads), *lowLoad, *highLoad);
    }
}

// The goals over every run of a size, as ratios of times: "download at least twice curl" is
// read as a speed, so at most 1/2 of the peer's time.
void printGoals(const std::vector<Pair>& pairs, const std::string& size) {
    const auto ratio = [&](const std::string& job) {
        std::vector<double> ratios;
        for (const Pair& pair : pairs) ratios.push_back(pair.ours.at(job) / pair.peer.at(job));
        return bench::median(ratios);
    };
    const auto ours = [&](const std::string& job) {
        std::vector<double> values;
        for (const Pair& pair : pairs) values.push_back(pair.ours.at(job));
        return bench::median(values);
    };
    struct Goal {
        const char* what;
        double value, limit;
        const char* unit;
    } goals[] = {
        {"download / curl", ratio("download"), 0.5, ""},
        {"download + verify / (curl, tee, openssl)", ratio("download + verify, overlapping"), 0.9, ""},
        {"stage / (bsdtar + cp -a)", ratio("stage"), 1.3, ""},
        {"swap, its moves", ours("swap, its moves here") * 1e3, 1, " ms"},
        {"swap on the road", ours("swap on the road") * 1e3, 1, " ms"},
    };
    std::printf("goals at %s, medians of all runs:", size.c_str());
    for (const Goal& goal : goals) {
        std::printf(" %s %.3f%s (goal at most %.3f%s) %s;", goal.what, goal.value, goal.unit, goal.limit, goal.unit,
                    goal.value <= goal.limit ? "met" : "MISSED");
    }
    std::printf("\n");
}

int benchmark(const Options& options) {
    std::map<std::string, long> ourPeaks, peerPeaks;
    for (const long sizeMB : options.sizesMB) {
        std::fprintf(stderr, "building version 2 with %ld MB of payload…\n", sizeMB);
        const Builds builds(sizeMB, options.filesPerMB);
        const std::string size = "+" + std::to_string(sizeMB) + " MB";
        {
            const auto copyStarted = Clock::now();
            const std::string copy = builds.archive;
            std::printf("%s: bundle %.0f MB, %ld payload files, archive %.0f MB; the server's copy of it into an answer "
                        "takes %.3f s\n",
                        size.c_str(), static_cast<double>(builds.bundleBytes) / 1e6, sizeMB * options.filesPerMB,
                        static_cast<double>(builds.archive.size()) / 1e6, seconds(Clock::now() - copyStarted));
        }
        std::vector<Pair> pairs;
        for (int i = 0; i < options.runs; ++i) {
            auto pair = runOnce(builds, i % 2 == 0, ourPeaks, peerPeaks);
            // A key pressed before its alert took the keyboard is lost; such a run goes once more.
            if (!pair) {
                std::fprintf(stderr, "run %d failed; once more\n", i + 1);
                pair = runOnce(builds, i % 2 == 0, ourPeaks, peerPeaks);
            }
            if (!pair) return 1;
            std::printf("run %d (%s first, load %.1f):", i + 1, i % 2 == 0 ? "ours" : "peers", pair->load);
            for (const Job& job : jobs) std::printf(" %s %.4f/%.4f;", job.name, pair->ours[job.name], pair->peer[job.name]);
            std::printf("\n");
            std::fflush(stdout);
            pairs.push_back(std::move(*pair));
        }
        std::printf("| job (peer) | size | ours | peer | ratio median (min-max) | load |\n|---|---|---|---|---|---|\n");
        printRows({pairs.front()}, size, "cold");
        if (pairs.size() > 1) printRows({pairs.begin() + 1, pairs.end()}, size, "warm");
        printGoals(pairs, size);
        std::fflush(stdout);
    }
    std::printf("peak resident size:");
    for (const auto& [role, peak] : ourPeaks) std::printf(" %s %ld KiB;", role.c_str(), peak);
    for (const auto& [tool, peak] : peerPeaks) std::printf(" %s %ld KiB;", tool.c_str(), peak);
    std::printf("\n");
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    const auto options = norv::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: bench_update_road [--sizes-mb=100,500] [--runs=3] [--files-per-mb=10]\n");
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) std::fprintf(stderr, "note: the road runs on X servers of its own\n");
    try {
        return norv::benchmark(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the road could not be set up: %s\n", error.what());
        return 1;
    }
}
