#include "update_core/UpdateFeed.h"

#include <charconv>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/Fatal.h"
#include "foundation/Text.h"

namespace norv::UpdateFeed {
namespace {

constexpr std::size_t digestBytes = 64;

// The keys of the feed, one constant each.
constexpr std::string_view versionKey = "version";
constexpr std::string_view pathKey = "path";
constexpr std::string_view sha512Key = "sha512";
constexpr std::string_view minimumSystemVersionKey = "minimumSystemVersion";
constexpr std::string_view urlKey = "url";
constexpr std::string_view sizeKey = "size";
constexpr std::string_view filesLine = "files:";
constexpr std::string_view listItemMark = "- ";

bool matches(std::string_view pattern, std::string_view text) {
    return Text::containsMatch(pattern, text).value_or(false);
}

std::optional<std::int64_t> sizeValue(std::string_view text) {
    // Read as a signed decimal integer, with an optional sign as the platform reads one.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The feed's text rules applied to its UTF-8 bytes, without turning the text into UTF-16. Every
// line break and every white-space character outside ASCII starts with a byte of 0x80 or more,
// which no ASCII character and no byte inside another character's sequence can be mistaken for;
// only those characters are decoded, one at a time.

// The length of the line break (LF, VT, FF, CR, NEL, U+2028, U+2029) at `at`, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first >= 0x0A && first <= 0x0D) return 1;
    if (first == 0xC2 && at + 1 < text.size() && byte(at + 1) == 0x85) return 2;
    if (first == 0xE2 && at + 2 < text.size() && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))
        return 3;
    return 0;
}

// White space as the trimming rule has it: the tab and the space separators (Zs).
bool isWhitespace(UChar32 c) { return c == 0x09 || c == 0x20 || (c >= 0x80 && u_charType(c) == U_SPACE_SEPARATOR); }

std::string_view trimmedView(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isWhitespace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isWhitespace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Calls `line` with each line of the text, the empty ones included.
template <typename Line>
void forEachLine(std::string_view text, Line line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = lineBreakLength(text, i)) {
            line(text.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    line(text.substr(start));
}

std::optional<std::string_view> valueView(std::string_view line, std::string_view key) {
    if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') return std::nullopt;
    std::string_view found = trimmedView(line.substr(key.size() + 1));
    // One pair of matching quotes goes; nothing inside is unescaped.
    if (found.size() >= 2 && (found.front() == '\'' || found.front() == '"') && found.back() == found.front())
        found = found.substr(1, found.size() - 2);
    if (found.empty()) return std::nullopt;
    return found;
}

std::optional<std::string> owned(std::optional<std::string_view> view) {
    if (!view) return std::nullopt;
    return std::string(*view);
}

void setIfAbsent(std::optional<std::string>& variable, std::optional<std::string> value) {
    if (!variable) variable = std::move(value);
}

// Percent-encodes everything but the characters a URL path may hold as they are.
std::string percentEncodedPath(std::string_view text) {
    static constexpr std::string_view allowedMarks = "!$&'()*+,-./:;=@_~";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        if (alphanumeric || allowedMarks.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace

const Url& feedURL() {
    static const Url url = [] {
        std::optional<Url> built =
            UrlComponents{"https", std::string(DeploymentSettings::updateHost), std::nullopt, std::string(feedPath), {}, std::nullopt}
                .url();
        if (!built) fatalError("the update host setting does not form a URL");
        return *std::move(built);
    }();
    return url;
}

const std::set<std::string>& overrideHosts() {
    static const std::set<std::string> hosts{Text::lowercased(feedURL().host().value_or(""))};
    return hosts;
}

std::optional<std::string> value(std::string_view line, std::string_view key) { return owned(valueView(line, key)); }

std::optional<UpdateInfo> parse(std::string_view text) {
    if (text.empty() || text.size() > maximumFeedBytes) return std::nullopt;

    std::optional<std::string> version, path, digest, minimumSystemVersion;
    std::optional<std::string> itemURL, itemDigest, itemSize;
    bool inFiles = false;
    bool reading = false;
    bool itemStarted = false;

    forEachLine(text, [&](std::string_view line) {
        const std::string_view trimmed = trimmedView(line);
        if (trimmed.empty() || trimmed.starts_with('#')) return;

        // Trimming removes leading white space, so the trimmed form starts where the line does
        // exactly when the line is not indented.
        const bool indented = trimmed.data() != line.data();
        if (!indented) {
            inFiles = trimmed == filesLine;
            reading = false;
            itemStarted = false;
            if (auto found = valueView(trimmed, versionKey)) version = std::string(*found);
            else if (auto found = valueView(trimmed, pathKey)) path = std::string(*found);
            else if (auto found = valueView(trimmed, sha512Key)) digest = std::string(*found);
            else if (auto found = valueView(trimmed, minimumSystemVersionKey)) minimumSystemVersion = std::string(*found);
            return;
        }
        if (!inFiles) return;

        std::string_view entry;
        if (trimmed.starts_with(listItemMark)) {
            // Only the first item counts; a later one is read only while nothing of an item
            // has been found yet.
            if (itemStarted || itemURL || itemDigest || itemSize) {
                reading = false;
                itemStarted = false;
                return;
            }
            itemStarted = true;
            entry = trimmedView(trimmed.substr(listItemMark.size()));
        } else {
            if (!reading) return;
            entry = trimmed;
        }
        if (auto found = valueView(entry, urlKey)) setIfAbsent(itemURL, owned(found));
        else if (auto found = valueView(entry, sha512Key)) setIfAbsent(itemDigest, owned(found));
        else if (auto found = valueView(entry, sizeKey)) setIfAbsent(itemSize, owned(found));
        reading = true;
    });

    if (!version) return std::nullopt;
    std::optional<UpdateVersion> parsedVersion = UpdateVersion::parse(*version);
    if (!parsedVersion) return std::nullopt;
    const std::optional<std::string>& fileName = itemURL ? itemURL : path;
    const std::optional<std::string>& digestText = itemDigest ? itemDigest : digest;
    if (!fileName || !digestText) return std::nullopt;
    if (!matches(fileNamePattern, *fileName)) return std::nullopt;
    std::optional<Bytes> sha512 = Base64::decode(*digestText);
    if (!sha512 || sha512->size() != digestBytes) return std::nullopt;
    if (!itemSize) return std::nullopt;
    const std::optional<std::int64_t> size = sizeValue(*itemSize);
    if (!size || *size < minimumZipBytes || *size > maximumZipBytes) return std::nullopt;
    if (minimumSystemVersion && !matches(systemVersionPattern, *minimumSystemVersion)) return std::nullopt;
    return UpdateInfo(*std::move(parsedVersion), *fileName, *std::move(sha512), *size, minimumSystemVersion);
}

std::optional<Url> overrideURL(const std::optional<std::string>& text, bool debug) {
    if (!text) return std::nullopt;
    std::optional<Url> url = Url::parse(*text);
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return std::nullopt;
    const std::string scheme = Text::lowercased(*url->scheme());
    const std::string host = Text::lowercased(*url->host());
    if (debug) {
        if (scheme == "http" || scheme == "https") return url;
        return std::nullopt;
    }
    if (scheme == "https" && overrideHosts().contains(host)) return url;
    return std::nullopt;
}

std::optional<Url> zipURL(const Url& feed, const UpdateInfo& info) {
    std::optional<Url> resolved = feed.resolving(percentEncodedPath(info.fileName));
    if (!resolved || !resolved->isAbsolute()) return std::nullopt;
    return resolved;
}

}  // namespace norv::UpdateFeed
