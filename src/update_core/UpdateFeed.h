// The update feed: where it lives, which override locations are allowed, and the reading of
// its text (a small line-based subset of YAML) into the offered update. Nothing here performs
// I/O, and nothing here says why a feed was refused: the caller shows one message for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/Url.h"
#include "update_core/UpdateInfo.h"

namespace norv::UpdateFeed {

inline constexpr std::size_t maximumFeedBytes = 65536;
inline constexpr std::int64_t minimumZipBytes = 1048576;
inline constexpr std::int64_t maximumZipBytes = 1073741824;
inline constexpr std::string_view fileNamePattern =
    R"(^NORV-[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.]+)?-arm64-mac\.zip$)";
inline constexpr std::string_view systemVersionPattern = R"(^[0-9]{1,4}(\.[0-9]{1,4}){0,2}$)";
inline constexpr std::string_view feedPath = "/publish/darwin/arm64/latest-mac.yml";

// https, the update server's host, the feed path.
const Url& feedURL();
// The hosts an override may name in a build that ships: the default feed's host alone.
const std::set<std::string>& overrideHosts();

// The offered update, or none for any feed that is malformed, too long or incomplete.
std::optional<UpdateInfo> parse(std::string_view text);

// The value of `key` on a trimmed line that holds it ("key:" at its start), unquoted; none
// when the line holds another key or an empty value.
std::optional<std::string> value(std::string_view line, std::string_view key);

// The override feed location stored by the user, when this build allows it.
std::optional<Url> overrideURL(const std::optional<std::string>& text, bool debug);

// The archive's absolute URL: its file name beside the feed.
std::optional<Url> zipURL(const Url& feed, const UpdateInfo& info);

}  // namespace norv::UpdateFeed
