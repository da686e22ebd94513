// Validation of a sealed, signed and notarized bundle through the code-signing adapter (the
// checks the updater runs on an update: nested code, strict, the update requirement), against
// `sha256sum` over the same files, interleaved in one run after a warm-up so both read from the
// page cache. Prints the median time of each and their ratio, for the adapter's own number of
// hashing threads and for one thread.
//
//   bench_codesign_validate [--size-mb=200] [--files=2000] [--runs=7]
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

#include "adapters/linux/CmsCodeSigning.h"
#include "adapters/linux/CodeSealer.h"
#include "adapters/linux/CodeSigningIdentity.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestSigningIdentities.h"
#include "update_core/CodeSignatureCheck.h"

extern char** environ;

namespace norv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    long sizeMB = 200;
    long files = 2000;
    int runs = 7;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&](std::string_view name) -> std::optional<long> {
            if (!argument.starts_with(name)) return std::nullopt;
            return std::atol(std::string(argument.substr(name.size())).c_str());
        };
        if (auto size = value("--size-mb="))
            options.sizeMB = *size;
        else if (auto files = value("--files="))
            options.files = *files;
        else if (auto runs = value("--runs="))
            options.runs = static_cast<int>(*runs);
        else
            return std::nullopt;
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

int runSha256sum(const std::vector<std::string>& files) {
    std::vector<std::string> arguments = {"sha256sum", "--"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "sha256sum", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int benchmark(const Options& options) {
    const auto& identities = TestSigningIdentities::shared();
    TemporaryFolder folder;
    auto app = TestBundleBuilder::application(folder.path());
    const std::string service = "Contents/XPCServices/com.brenhold.norv.updater.xpc";
    const auto fileSize = static_cast<std::size_t>(options.sizeMB * 1000 * 1000 / options.files);
    for (long i = 0; i < options.files; ++i) {
        const auto relative =
            fs::path("Contents/Resources") / ("part" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories((app / relative).parent_path());
        writeNoise(app / relative, fileSize, static_cast<std::uint64_t>(i));
    }
    auto signer = CodeSigningIdentity::load(identities.developerId.key, identities.developerId.certificates);
    auto notary = CodeSigningIdentity::load(identities.notary.key, identities.notary.certificates);
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();
    for (const auto& sealed : {CodeSealer::seal(app / service, "com.brenhold.norv.updater", &*signer, threads),
                               CodeSealer::seal(app.path(), "com.brenhold.norv", &*signer, threads),
                               CodeSealer::staple(app.path(), *notary, threads)}) {
        if (!sealed) {
            std::fprintf(stderr, "cannot seal the bundle: %s\n", sealed.error().c_str());
            return 1;
        }
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(app.path())) {
        if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
    }

    const CodeSignatureCheck::Requirement update{"com.brenhold.norv", std::string(CodeSignatureCheck::team), true,
                                                 true};
    const auto validate = [&](unsigned hashingThreads) {
        CmsCodeSigning signing(identities.trustedRoots, identities.notaryRoots, hashingThreads);
        const auto start = Clock::now();
        const auto result = CodeSignatureCheck::check(signing, app.path(), update);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!result) {
            std::fprintf(stderr, "validation failed: %s\n", result.error().description().c_str());
            std::exit(1);
        }
        return seconds;
    };
    const auto sha256sum = [&] {
        const auto start = Clock::now();
        if (runSha256sum(files) != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            std::exit(1);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    validate(threads);  // warm-up: every file in the page cache
    sha256sum();
    std::vector<double> adapter, single, reference;
    for (int run = 0; run < options.runs; ++run) {
        adapter.push_back(validate(threads));
        single.push_back(validate(1));
        reference.push_back(sha256sum());
    }
    const double megabytes = static_cast<double>(fileSize) * static_cast<double>(options.files) / 1e6;
    std::printf("bundle: %ld files of %zu bytes (%.0f MB) plus the bundle's own; %zu files for sha256sum\n",
                options.files, fileSize, megabytes, files.size());
    std::printf("validation, %u hashing threads: %8.1f ms  (%.0f MB/s)\n", threads, median(adapter) * 1e3,
                megabytes / median(adapter));
    std::printf("validation, 1 hashing thread:   %8.1f ms  (%.0f MB/s)\n", median(single) * 1e3,
                megabytes / median(single));
    std::printf("sha256sum:                      %8.1f ms  (%.0f MB/s)\n", median(reference) * 1e3,
                megabytes / median(reference));
    std::printf("ratio to sha256sum: %.2f (%u threads), %.2f (1 thread); goal at most 1.2\n",
                median(adapter) / median(reference), threads, median(single) / median(reference));
    return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
    const auto options = norv::parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: bench_codesign_validate [--size-mb=200] [--files=2000] [--runs=7]\n");
        return 2;
    }
    return norv::benchmark(*options);
}
