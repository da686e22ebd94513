// Staging an update as a user waits for it: a signed and notarized bundle in update.zip,
// unpacked, its signature checked and the service bundle copied by the updater service, in a
// program of its own; against bsdtar unpacking the same archive plus `cp -a` of the service
// bundle, each started the same way. Three ways of staging are timed: as the updater does it
// (libarchive, hashing while it unpacks), the same with the check answered by a double (the
// service's own cost), and as it was before (bsdtar, then the check reading every file again).
//
// The first pair runs with the caches as the set-up left them (cold); the rest are interleaved
// pairs, the side that goes first alternating. Each row gives the medians, the median of the
// per-pair ratios with their range, and the load average; then the peak resident sizes. Last,
// the swap of the finishing step alone, measured in this process (it has no peer).
//
//   bench_updater_staging [--size-mb=200] [--files=2000] [--runs=5]
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "BenchTools.h"
#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/process/BsdtarUnpacker.h"
#include "adapters/linux/process/LibarchiveUnpacker.h"
#include "adapters/linux/system/SteadyBlockingClock.h"
#include "support/CapturingLog.h"
#include "support/CapturingSystemLog.h"
#include "support/FakeBundle.h"
#include "support/FakeFileAttributes.h"
#include "support/FakeProcesses.h"
#include "support/FakeWorkspace.h"
#include "support/FakeXpc.h"
#include "support/ManualClock.h"
#include "support/TestArchive.h"
#include "support/TestBundleBuilder.h"
#include "support/TestSigningIdentities.h"
#include "update_core/CodeSignatureCheck.h"
#include "update_core/UpdaterXPC.h"
#include "updater/FileOperations.h"
#include "updater/UpdaterService.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using Options = bench::BundleOptions;

constexpr std::string_view stageFlag = "--stage=";
constexpr std::string_view wayFlag = "--way=";

// Says yes to every signature: what staging costs besides the signature check.
class AcceptingCodeSigning final : public CodeSigning {
public:
    StaticCodeResult createStaticCode(const fs::path&, CodeSigningFlags) override {
        return {CodeSigningStatus::success, std::make_unique<StaticCode>()};
    }
    RequirementResult createRequirement(std::string_view, CodeSigningFlags) override {
        return {CodeSigningStatus::success, std::make_unique<CodeRequirement>()};
    }
    ValidityResult checkValidity(const StaticCode&, CodeSigningFlags, const CodeRequirement*) override { return {}; }
    SigningInformationResult copySigningInformation(const StaticCode&, CodeSigningFlags) override {
        return {CodeSigningStatus::success, SigningInformation{"com.brenhold.norv", std::string(CodeSignatureCheck::team)}};
    }
    std::optional<std::string> errorMessage(OSStatus) override { return std::nullopt; }
};

// The folders of a user whose home is <root>/home, shared by this program and its children.
class RootedFolders final : public Folders {
public:
    explicit RootedFolders(fs::path root) : root_(std::move(root)) {}
    fs::path home() const override { return root_ / "home"; }
    std::optional<fs::path> applicationSupport() const override { return home() / "Library/Application Support"; }
    std::optional<fs::path> caches() const override { return home() / "Library/Caches"; }
    fs::path temporary() const override { return root_ / "tmp"; }
    std::optional<fs::path> groupContainer(std::string_view id) const override {
        return home() / "Library/Group Containers" / std::string(id);
    }

private:
    fs::path root_;
};

// This program's test identities are its own; a child trusts the roots its parent signed with.
fs::path trustedRootsIn(const fs::path& root) { return root / "roots/trusted.pem"; }
fs::path notaryRootsIn(const fs::path& root) { return root / "roots/notary.pem"; }

fs::path installedApp(const fs::path& root) { return root / "Applications/NORV.app"; }
fs::path serviceIn(const fs::path& app) { return app / "Contents/XPCServices/com.brenhold.norv.updater.xpc"; }

// The child: stages the update laid out under root once, the way named, and exits 0 on success.
int stageOnce(const fs::path& root, std::string_view way) {
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);  // as the updater program sets it
    const RootedFolders folders(root);
    const fs::path service = serviceIn(installedApp(root));
    FakeBundle bundle(service);
    bundle.setExecutablePath(service / "Contents/MacOS/com.brenhold.norv.updater");
    ManualClock clock;
    SteadyBlockingClock blockingClock;
    FakeProcesses processes;  // the finishing step itself is not started
    FakeWorkspace workspace;
    workspace.addRunningApplication("com.brenhold.norv", installedApp(root), 512);
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();
    RecordedDigests digests;
    const bool hashing = way != "before";
    CmsCodeSigning cms(trustedRootsIn(root), notaryRootsIn(root), threads, hashing ? &digests : nullptr);
    AcceptingCodeSigning accepting;
    LibarchiveUnpacker libarchive(digests, threads);
    BsdtarUnpacker bsdtar;
    FakeFileAttributes fileAttributes;
    CapturingSystemLog systemLog;
    CapturingLog standardOutput;
    UpdaterLog log(systemLog, standardOutput, folders, clock, 4711);
    const auto connection = std::make_shared<FakeXpcConnection>("", 512);
    CodeSigning& codeSigning = way == "answered" ? static_cast<CodeSigning&>(accepting) : cms;
    ArchiveUnpacker& unpacker = hashing ? static_cast<ArchiveUnpacker&>(libarchive) : bsdtar;
    UpdaterEnvironment environment{bundle,    folders,     clock,     blockingClock,  processes,
                                   workspace, codeSigning, unpacker, fileAttributes, log};
    UpdaterService updater(connection, environment);
    if (auto staged = updater.doStage("2.0.0"); !staged) {
        std::fprintf(stderr, "staging failed: %s\n",
                     systemLog.entries().empty() ? "?" : systemLog.entries().back().message.c_str());
        return 1;
    }
    return 0;
}

// The bundle of the updater program when it was built beside this benchmark, else a stand-in
// of the same kind: a service bundle whose executable is this program.
fs::path serviceBundleToCopy(const fs::path& folder) {
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "bundles/com.brenhold.norv.updater.xpc";
    if (fs::exists(built / "Contents/MacOS/com.brenhold.norv.updater")) return built;
    TestBundleBuilder service(folder / "com.brenhold.norv.updater.xpc", "com.brenhold.norv.updater");
    fs::copy_file("/proc/self/exe", service.executablePath(), fs::copy_options::overwrite_existing);
    return service.path();
}

struct Sample {
    double seconds = 0;
    long peakKiB = 0;
};

std::optional<Sample> runAll(const std::vector<std::vector<std::string>>& programs) {
    Sample sample;
    for (const auto& arguments : programs) {
        const auto run = bench::runProgram(arguments);
        if (!run) return std::nullopt;
        sample.seconds += run->seconds;
        sample.peakKiB = std::max(sample.peakKiB, run->peakResidentKiB);
    }
    return sample;
}

std::string sizeText(long megabytes) {
    return megabytes >= 1000 ? std::to_string(megabytes / 1000) + " GB" : std::to_string(megabytes) + " MB";
}

int benchmark(const Options& options) {
    const auto scratch = bench::makeScratchFolder(fs::temp_directory_path(), "norv-bench-staging");
    if (!scratch) return 1;
    const fs::path root = *scratch;
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup{root};
    const RootedFolders folders(root);
    fs::create_directories(folders.home());
    fs::create_directories(folders.temporary());

    // The installed application, holding the service bundle the staging copies.
    auto installed = TestBundleBuilder::application(root / "Applications", "com.brenhold.norv", "1.0.0");
    const fs::path service = serviceIn(installed.path());
    fs::remove_all(service);
    fs::copy(serviceBundleToCopy(root), service, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    // The update: signed and notarized, zipped into the application's Application Support.
    auto update = TestBundleBuilder::application(root / "new", "com.brenhold.norv", "2.0.0");
    bench::fillWithNoiseFiles(update.path(), options.files,
                              static_cast<std::size_t>(options.sizeMB * 1000 * 1000 / options.files));
    if (!bench::sealAsRelease(update.path(), CmsCodeSigning::defaultHashingThreads())) return 1;
    fs::create_directories(trustedRootsIn(root).parent_path());
    fs::copy_file(TestSigningIdentities::shared().trustedRoots, trustedRootsIn(root));
    fs::copy_file(TestSigningIdentities::shared().notaryRoots, notaryRootsIn(root));
    const fs::path archive = UpdaterXPC::appSupport(folders.home(), "com.brenhold.norv") / UpdaterXPC::zipName;
    fs::create_directories(archive.parent_path());
    TestArchive::zip(archive, root / "new", {"NORV.app"});
    fs::remove_all(root / "new");  // only the archive is needed from here on

    const fs::path logFolder = UpdaterLog::folderIn(folders);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Each side starts with the writes of the samples before it on disk, so that neither pays
    // for the other's write-back.
    const auto ours = [&](const char* way) {
        ::sync();
        const auto sample = runAll({{self, std::string(stageFlag) + root.string(), std::string(wayFlag) + way}});
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(logFolder, ignored)) {
            if (entry.is_directory()) fs::remove_all(entry.path(), ignored);
        }
        return sample;
    };
    const fs::path reference = root / "reference";
    const auto peer = [&] {
        fs::create_directories(reference / "unpacked");
        ::sync();
        const auto sample = runAll({{"/usr/bin/bsdtar", "-x", "-f", archive.string(), "-C", (reference / "unpacked").string()},
                                    {"/bin/cp", "-a", service.string(), reference.string()}});
        fs::remove_all(reference);
        return sample;
    };

    const std::string size = sizeText(options.sizeMB);
    std::printf("update: %ld files, %s; archive %.0f MB; service bundle %.0f MB; %u hashing threads\n", options.files,
                size.c_str(), static_cast<double>(fs::file_size(archive)) / 1e6,
                static_cast<double>(fs::file_size(service / "Contents/MacOS/com.brenhold.norv.updater")) / 1e6,
                CmsCodeSigning::defaultHashingThreads());
    std::printf("| job | size | ours | peer | ratio median (min-max) | load |\n|---|---|---|---|---|---|\n");
    struct Way {
        const char* way;
        const char* job;
    };
    long ourPeak = 0, peerPeak = 0;
    for (const Way& way : {Way{"checked", "staging, signature checked"}, Way{"answered", "staging, check answered"},
                           Way{"before", "staging as before (bsdtar, check re-reads)"}}) {
        bench::PairSummary cold, warm;
        for (int i = 0; i <= options.runs; ++i) {
            const double load = bench::loadAverage();
            std::optional<Sample> mine, theirs;
            if (i % 2 == 0) {
                mine = ours(way.way);
                theirs = peer();
            } else {
                theirs = peer();
                mine = ours(way.way);
            }
            if (!mine || !theirs) return 1;
            (i == 0 ? cold : warm).add(mine->seconds, theirs->seconds, load);
            if (std::string_view(way.way) == "checked") ourPeak = std::max(ourPeak, mine->peakKiB);
            peerPeak = std::max(peerPeak, theirs->peakKiB);
        }
        cold.printRow(std::string(way.job) + ", cold", size);
        warm.printRow(std::string(way.job) + ", warm", size);
    }
    std::printf("peak resident size: staging %ld KiB, bsdtar / cp %ld KiB\n", ourPeak, peerPeak);

    // The two moves of the finishing step, on one file system as the aside location always is.
    const fs::path stagedApp = root / "staged/unpacked/NORV.app";
    fs::create_directories(stagedApp.parent_path());
    if (!runAll({{"/bin/cp", "-a", installed.path().string(), stagedApp.string()}})) return 1;
    const fs::path aside = root / "Applications/.NORV.app.old-4711";
    std::vector<double> swapped;
    for (int i = 0; i < options.runs; ++i) {
        const auto start = Clock::now();
        if (!FileOperations::moveItem(installed.path(), aside) || !FileOperations::moveItem(stagedApp, installed.path())) {
            std::fprintf(stderr, "the swap failed\n");
            return 1;
        }
        swapped.push_back(bench::secondsSince(start) * 1e3);
        static_cast<void>(FileOperations::moveItem(installed.path(), stagedApp));
        static_cast<void>(FileOperations::moveItem(aside, installed.path()));
    }
    std::printf("swap (two moves, in this process): %.3f ms\n", bench::median(swapped));
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]).starts_with(norv::stageFlag) &&
        std::string_view(argv[2]).starts_with(norv::wayFlag)) {
        return norv::stageOnce(std::string_view(argv[1]).substr(norv::stageFlag.size()),
                               std::string_view(argv[2]).substr(norv::wayFlag.size()));
    }
    const auto options = norv::bench::parseBundleOptions(argc, argv, {200, 2000, 5});
    if (!options) {
        std::fprintf(stderr, "usage: bench_updater_staging [--size-mb=200] [--files=2000] [--runs=5]\n");
        return 2;
    }
    return norv::benchmark(*options);
}
