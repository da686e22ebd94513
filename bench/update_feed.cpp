// Time per parse of a feed of 64 KiB, the largest the parser accepts: the sample feed padded
// with comment and unrelated top-level lines.
#include <benchmark/benchmark.h>

#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "update_core/UpdateFeed.h"

namespace {

// Starts from a complete small feed, repeats three filler lines in turn, then fills the remainder
// so the size is exactly maximumFeedBytes.
std::string largestFeed() {
    const std::string digest = norv::Base64::encode(norv::Sha512::hash(norv::asBytes("archive")));
    std::string feed = "version: 2.0.8\n"
                       "files:\n"
                       "  - url: NORV-2.0.8-arm64-mac.zip\n"
                       "    sha512: " + digest + "\n"
                       "    size: 48213307\n"
                       "path: NORV-2.0.8-arm64-mac.zip\n"
                       "sha512: " + digest + "\n"
                       "minimumSystemVersion: 13.0\n";
    const std::string lines[] = {"# release notes follow\n", "releaseDate: '2024-05-01T12:34:56.000Z'\n",
                                 "  indented: ignored outside the list\n"};
    for (std::size_t i = 0;; ++i) {
        const std::string& line = lines[i % std::size(lines)];
        // Ends at the first line that does not fit, even if a shorter one would; the longest is 40
        // bytes, so at most 39 remain.
        if (feed.size() + line.size() > norv::UpdateFeed::maximumFeedBytes) break;
        feed += line;
    }
    // The loop never lets the feed pass the limit, so this unsigned subtraction cannot wrap.
    feed.append(norv::UpdateFeed::maximumFeedBytes - feed.size(), '\n');
    return feed;
}

void parseLargestFeed(benchmark::State& state) {
    const std::string feed = largestFeed();
    // Checked once before timing, since a rejected feed would measure the failure path instead of
    // a full parse.
    if (!norv::UpdateFeed::parse(feed)) {
        state.SkipWithError("the feed does not read");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(norv::UpdateFeed::parse(feed));
    // Total bytes over all iterations, from which the library reports throughput beside the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(feed.size()));
}
BENCHMARK(parseLargestFeed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
