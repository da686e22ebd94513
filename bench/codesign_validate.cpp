// Validation of a sealed, signed and notarized bundle through the code-signing adapter (the
// checks the updater runs on an update: nested code, strict, the update requirement), against
// `sha256sum` over the same files, interleaved in one run after a warm-up so both read from the
// page cache. Prints the median time of each and their ratio, for the adapter's own number of
// hashing threads and for one thread.
//
//   bench_codesign_validate [--size-mb=200] [--files=2000] [--runs=7]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "BenchTools.h"
#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestSigningIdentities.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using bench::Clock;

using Options = bench::BundleOptions;

// Returns the exit status of sha256sum, or -1 when it could not be started or was ended by a
// signal. The output goes to /dev/null so that printing does not weigh on the time.
int runSha256sum(const std::vector<std::string>& files) {
    std::vector<std::string> arguments = {"sha256sum", "--"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const std::optional<pid_t> child = bench::startProgram(std::move(arguments), "/dev/null");
    if (!child) return -1;
    const int status = bench::waitForExit(*child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds and seals one bundle, then times the three ways of reading it. Returns 1 if sealing
// fails; a failed check or checksum ends the program, as its time would mean nothing.
int benchmark(const Options& options) {
    const auto& identities = TestSigningIdentities::shared();
    TemporaryFolder folder;
    auto app = TestBundleBuilder::application(folder.path());
    // Megabytes are decimal and the division rounds down: 200 MB over 2000 files gives 100000
    // bytes each.
    const auto fileSize = static_cast<std::size_t>(options.sizeMB * 1000 * 1000 / options.files);
    bench::fillWithNoiseFiles(app.path(), options.files, fileSize);
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();
    // Sealed only after the noise files are in place, so that the seal covers them.
    if (!bench::sealAsRelease(app.path(), threads)) return 1;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(app.path())) {
        // is_regular_file follows links, so without the second test a linked file would be hashed
        // twice.
        if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
    }

    const CodeSignatureCheck::Requirement update{"com.brenhold.norv", std::string(CodeSignatureCheck::team), true,
                                                 true};
    const auto validate = [&](unsigned hashingThreads) {
        // A new adapter for each run, made before the clock starts: its construction is not timed
        // and no run can profit from what an earlier object held.
        CmsCodeSigning signing(identities.trustedRoots, identities.notaryRoots, hashingThreads);
        const auto start = Clock::now();
        const auto result = CodeSignatureCheck::check(signing, app.path(), update);
        const double seconds = bench::secondsSince(start);
        if (!result) {
            std::fprintf(stderr, "validation failed: %s\n", result.error().description().c_str());
            std::exit(1);
        }
        return seconds;
    };
    const auto sha256sum = [&] {
        // The span includes starting the program and waiting for its exit.
        const auto start = Clock::now();
        if (runSha256sum(files) != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            std::exit(1);
        }
        return bench::secondsSince(start);
    };

    validate(threads);  // warm-up: every file in the page cache
    sha256sum();
    std::vector<double> adapter, single, reference;
    // Each round takes one time of every kind, so a slow spell of the machine falls on all three
    // rather than on one.
    for (int run = 0; run < options.runs; ++run) {
        adapter.push_back(validate(threads));
        single.push_back(validate(1));
        reference.push_back(sha256sum());
    }
    // Computed from the rounded file size, so it is the noise actually written. The bundle's own
    // files are left out, which makes the rates below slightly low.
    const double megabytes = static_cast<double>(fileSize) * static_cast<double>(options.files) / 1e6;
    std::printf("bundle: %ld files of %zu bytes (%.0f MB) plus the bundle's own; %zu files for sha256sum\n",
                options.files, fileSize, megabytes, files.size());
    const double adapterMedian = bench::upperMedian(adapter), singleMedian = bench::upperMedian(single),
                 referenceMedian = bench::upperMedian(reference);
    // Times are kept in seconds: a median of 0.25 prints as 250.0 ms and, for 200 MB, as 800 MB/s.
    std::printf("validation, %u hashing threads: %8.1f ms  (%.0f MB/s)\n", threads, adapterMedian * 1e3,
                megabytes / adapterMedian);
    std::printf("validation, 1 hashing thread:   %8.1f ms  (%.0f MB/s)\n", singleMedian * 1e3,
                megabytes / singleMedian);
    std::printf("sha256sum:                      %8.1f ms  (%.0f MB/s)\n", referenceMedian * 1e3,
                megabytes / referenceMedian);
    // Below 1 the adapter is faster: 0.30 s against 0.25 s gives 1.20. The goal is only printed;
    // missing it does not change the exit status.
    std::printf("ratio to sha256sum: %.2f (%u threads), %.2f (1 thread); goal at most 1.2\n",
                adapterMedian / referenceMedian, threads, singleMedian / referenceMedian);
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    // The defaults stand in the order size, files, runs, and the usage text repeats them, so
    // change both together.
    const auto options = norv::bench::parseBundleOptions(argc, argv, {200, 2000, 7});
    if (!options) {
        std::fprintf(stderr, "usage: bench_codesign_validate [--size-mb=200] [--files=2000] [--runs=7]\n");
        // Distinct from the 1 of a failed run, so a script can tell a wrong command line from a
        // failed benchmark.
        return 2;
    }
    return norv::benchmark(*options);
}
