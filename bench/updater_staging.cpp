// Staging an update through the updater service: a 200 MB, 2,000-file signed and notarized
// bundle in update.zip, unpacked with bsdtar, checked (with the code-signing adapter, and with
// the check answered by a double to show the service's own cost), and the service bundle
// copied; against running bsdtar on the same archive plus `cp -a` of the service bundle. Runs
// are interleaved after a warm-up, so every variant reads from the page cache. Then the swap of
// the finishing step alone: moving the installed bundle aside and the new one in.
//
//   bench_updater_staging [--size-mb=200] [--files=2000] [--runs=5]
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchTools.h"
#include "adapters/linux/process/BsdtarUnpacker.h"
#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/system/SteadyBlockingClock.h"
#include "support/CapturingLog.h"
#include "support/CapturingSystemLog.h"
#include "support/FakeBundle.h"
#include "support/FakeFileAttributes.h"
#include "support/FakeFolders.h"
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

void run(std::vector<std::string> arguments) {
    const std::string program = arguments.front();
    const std::optional<pid_t> child = bench::startProgram(std::move(arguments));
    if (!child || !bench::exitedCleanly(bench::waitForExit(*child))) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
        std::exit(1);
    }
}

template <typename Work>
double timed(Work&& work) {
    const auto start = Clock::now();
    work();
    return bench::secondsSince(start) * 1e3;
}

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

// The bundle of the updater program when it was built beside this benchmark, else a stand-in
// of the same kind: a service bundle whose executable is this program.
fs::path serviceBundleToCopy(const fs::path& folder) {
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "bundles/com.brenhold.norv.updater.xpc";
    if (fs::exists(built / "Contents/MacOS/com.brenhold.norv.updater")) return built;
    TestBundleBuilder service(folder / "com.brenhold.norv.updater.xpc", "com.brenhold.norv.updater");
    fs::copy_file("/proc/self/exe", service.executablePath(), fs::copy_options::overwrite_existing);
    return service.path();
}

void fill(const TestBundleBuilder& app, const Options& options) {
    const auto fileSize = static_cast<std::size_t>(options.sizeMB * 1000 * 1000 / options.files);
    bench::fillWithNoiseFiles(app.path(), options.files, fileSize);
}

int benchmark(const Options& options) {
    const auto& identities = TestSigningIdentities::shared();
    FakeFolders folders;
    const fs::path root = folders.root();

    // The installed application, holding the service bundle the staging copies.
    auto installed = TestBundleBuilder::application(root / "Applications", "com.brenhold.norv", "1.0.0");
    const fs::path service = installed / "Contents/XPCServices/com.brenhold.norv.updater.xpc";
    fs::remove_all(service);
    fs::copy(serviceBundleToCopy(root), service, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    // The update: signed and notarized, zipped into the application's Application Support.
    auto update = TestBundleBuilder::application(root / "new", "com.brenhold.norv", "2.0.0");
    fill(update, options);
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();
    if (!bench::sealAsRelease(update.path(), threads)) return 1;
    const fs::path archive = UpdaterXPC::appSupport(folders.home(), "com.brenhold.norv") / UpdaterXPC::zipName;
    fs::create_directories(archive.parent_path());
    TestArchive::zip(archive, root / "new", {"NORV.app"});

    FakeBundle bundle(service);
    bundle.setExecutablePath(service / "Contents/MacOS/com.brenhold.norv.updater");
    ManualClock clock;
    SteadyBlockingClock blockingClock;
    FakeProcesses processes;  // the finishing step itself is not started
    FakeWorkspace workspace;
    workspace.addRunningApplication("com.brenhold.norv", installed.path(), 512);
    CmsCodeSigning cms(identities.trustedRoots, identities.notaryRoots);
    AcceptingCodeSigning accepting;
    BsdtarUnpacker unpacker;
    FakeFileAttributes fileAttributes;
    CapturingSystemLog systemLog;
    CapturingLog standardOutput;
    UpdaterLog log(systemLog, standardOutput, folders, clock, 4711);
    const auto connection = std::make_shared<FakeXpcConnection>("", 512);

    const auto stage = [&](CodeSigning& codeSigning) {
        UpdaterEnvironment environment{bundle,    folders,     clock,     blockingClock,  processes,
                                       workspace, codeSigning, unpacker, fileAttributes, log};
        UpdaterService updater(connection, environment);
        const double milliseconds = timed([&] {
            if (auto staged = updater.doStage("2.0.0"); !staged) {
                std::fprintf(stderr, "staging failed: %s\n", systemLog.entries().back().message.c_str());
                std::exit(1);
            }
        });
        for (const auto& entry : fs::directory_iterator(log.folder())) {
            if (entry.is_directory()) fs::remove_all(entry.path());
        }
        return milliseconds;
    };
    const fs::path reference = root / "reference";
    const auto bsdtarAndCopy = [&] {
        fs::create_directories(reference / "unpacked");
        const double milliseconds = timed([&] {
            run({"/usr/bin/bsdtar", "-x", "-f", archive.string(), "-C", (reference / "unpacked").string()});
            run({"/bin/cp", "-a", service.string(), reference.string()});
        });
        fs::remove_all(reference);
        return milliseconds;
    };
    // The two moves of the finishing step, on one file system as the aside location always is.
    const fs::path stagedApp = root / "staged/unpacked/NORV.app";
    fs::create_directories(stagedApp.parent_path());
    run({"/bin/cp", "-a", update.path().string(), stagedApp.string()});
    const fs::path aside = root / "Applications/.NORV.app.old-4711";
    const auto swap = [&] {
        const double milliseconds = timed([&] {
            if (!FileOperations::moveItem(installed.path(), aside) || !FileOperations::moveItem(stagedApp, installed.path())) {
                std::fprintf(stderr, "the swap failed\n");
                std::exit(1);
            }
        });
        static_cast<void>(FileOperations::moveItem(installed.path(), stagedApp));
        static_cast<void>(FileOperations::moveItem(aside, installed.path()));
        return milliseconds;
    };

    stage(cms);  // warm-up: the archive and the service bundle in the page cache
    bsdtarAndCopy();
    std::vector<double> staged, stagedWithoutCheck, baseline, swapped;
    for (int i = 0; i < options.runs; ++i) {
        staged.push_back(stage(cms));
        stagedWithoutCheck.push_back(stage(accepting));
        baseline.push_back(bsdtarAndCopy());
        swapped.push_back(swap());
    }
    std::printf("update: %ld files, %ld MB; archive %.0f MB; service bundle %.0f MB\n", options.files, options.sizeMB,
                static_cast<double>(fs::file_size(archive)) / 1e6,
                static_cast<double>(fs::file_size(service / "Contents/MacOS/com.brenhold.norv.updater")) / 1e6);
    const double stagedMedian = bench::upperMedian(staged), uncheckedMedian = bench::upperMedian(stagedWithoutCheck),
                 baselineMedian = bench::upperMedian(baseline);
    std::printf("staging, signature checked (%u threads): %8.1f ms\n", threads, stagedMedian);
    std::printf("staging, signature check answered:      %8.1f ms\n", uncheckedMedian);
    std::printf("bsdtar -x plus cp -a of the service:    %8.1f ms\n", baselineMedian);
    std::printf("ratio: %.2f with the check, %.2f without it; goal at most 1.3\n", stagedMedian / baselineMedian,
                uncheckedMedian / baselineMedian);
    std::printf("swap (two moves):                       %8.3f ms\n", bench::upperMedian(swapped));
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    const auto options = norv::bench::parseBundleOptions(argc, argv, {200, 2000, 5});
    if (!options) {
        std::fprintf(stderr, "usage: bench_updater_staging [--size-mb=200] [--files=2000] [--runs=5]\n");
        return 2;
    }
    return norv::benchmark(*options);
}
