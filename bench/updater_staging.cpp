// Staging an update through the updater service: a 200 MB, 2,000-file signed and notarized
// bundle in update.zip, unpacked with bsdtar, checked (with the code-signing adapter, and with
// the check answered by a double to show the service's own cost), and the service bundle
// copied; against running bsdtar on the same archive plus `cp -a` of the service bundle. Runs
// are interleaved after a warm-up, so every variant reads from the page cache. Then the swap of
// the finishing step alone: moving the installed bundle aside and the new one in.
//
//   bench_updater_staging [--size-mb=200] [--files=2000] [--runs=5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/BsdtarUnpacker.h"
#include "adapters/linux/CmsCodeSigning.h"
#include "adapters/linux/CodeSealer.h"
#include "adapters/linux/CodeSigningIdentity.h"
#include "adapters/linux/SteadyBlockingClock.h"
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

extern char** environ;

namespace norv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    long sizeMB = 200;
    long files = 2000;
    int runs = 5;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&](std::string_view name) -> std::optional<long> {
            if (!argument.starts_with(name)) return std::nullopt;
            return std::atol(std::string(argument.substr(name.size())).c_str());
        };
        if (auto size = value("--size-mb=")) options.sizeMB = *size;
        else if (auto files = value("--files=")) options.files = *files;
        else if (auto runs = value("--runs=")) options.runs = static_cast<int>(*runs);
        else return std::nullopt;
    }
    if (options.sizeMB < 1 || options.files < 1 || options.runs < 1) return std::nullopt;
    return options;
}

// Content that does not compress or repeat, made quickly.
void writeNoise(const fs::path& path, std::size_t size, std::uint64_t seed) {
    std::vector<std::uint64_t> words((size + 7) / 8);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& word : words) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

template <typename Work>
double timed(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e3;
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
    for (long i = 0; i < options.files; ++i) {
        const auto relative = fs::path("Contents/Resources") / ("part" + std::to_string(i / 100)) /
                              ("file" + std::to_string(i) + ".bin");
        fs::create_directories((app / relative).parent_path());
        writeNoise(app / relative, fileSize, static_cast<std::uint64_t>(i));
    }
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
    auto signer = CodeSigningIdentity::load(identities.developerId.key, identities.developerId.certificates);
    auto notary = CodeSigningIdentity::load(identities.notary.key, identities.notary.certificates);
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();
    for (const auto& sealed :
         {CodeSealer::seal(update / "Contents/XPCServices/com.brenhold.norv.updater.xpc", "com.brenhold.norv.updater",
                           &*signer, threads),
          CodeSealer::seal(update.path(), "com.brenhold.norv", &*signer, threads),
          CodeSealer::staple(update.path(), *notary, threads)}) {
        if (!sealed) {
            std::fprintf(stderr, "cannot seal the bundle: %s\n", sealed.error().c_str());
            return 1;
        }
    }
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
    std::printf("staging, signature checked (%u threads): %8.1f ms\n", threads, median(staged));
    std::printf("staging, signature check answered:      %8.1f ms\n", median(stagedWithoutCheck));
    std::printf("bsdtar -x plus cp -a of the service:    %8.1f ms\n", median(baseline));
    std::printf("ratio: %.2f with the check, %.2f without it; goal at most 1.3\n", median(staged) / median(baseline),
                median(stagedWithoutCheck) / median(baseline));
    std::printf("swap (two moves):                       %8.3f ms\n", median(swapped));
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    const auto options = norv::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: bench_updater_staging [--size-mb=200] [--files=2000] [--runs=5]\n");
        return 2;
    }
    return norv::benchmark(*options);
}
