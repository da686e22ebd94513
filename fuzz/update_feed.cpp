// Arbitrary text as an update feed: the parser must never crash, and whatever it accepts must
// hold the feed's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/Text.h"
#include "update_core/UpdateFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<UpdateInfo> info = UpdateFeed::parse(text);
    if (!info) return 0;
    if (info->sha512.size() != 64) std::abort();
    if (info->size < UpdateFeed::minimumZipBytes || info->size > UpdateFeed::maximumZipBytes) std::abort();
    if (!Text::containsMatch(UpdateFeed::fileNamePattern, info->fileName).value_or(false)) std::abort();
    if (info->minimumSystemVersion &&
        !Text::containsMatch(UpdateFeed::systemVersionPattern, *info->minimumSystemVersion).value_or(false))
        std::abort();
    // A name the pattern admits always lies beside the feed.
    const std::optional<Url> zip = UpdateFeed::zipURL(UpdateFeed::feedURL(), *info);
    if (!zip || zip->host() != UpdateFeed::feedURL().host()) std::abort();
    info->runsOnThisMac([](const OperatingSystemVersion&) { return true; });
    return 0;
}
