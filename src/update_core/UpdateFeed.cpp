#include "update_core/UpdateFeed.h"

#include <charconv>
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

std::optional<std::string> value(std::string_view line, std::string_view key) {
    if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') return std::nullopt;
    std::string found = Text::trimmingWhitespace(line.substr(key.size() + 1));
    // One pair of matching quotes goes; nothing inside is unescaped.
    if (found.size() >= 2 && (found.front() == '\'' || found.front() == '"') && found.back() == found.front())
        found = found.substr(1, found.size() - 2);
    if (found.empty()) return std::nullopt;
    return found;
}

std::optional<UpdateInfo> parse(std::string_view text) {
    if (text.empty() || text.size() > maximumFeedBytes) return std::nullopt;

    std::optional<std::string> version, path, digest, minimumSystemVersion;
    std::optional<std::string> itemURL, itemDigest, itemSize;
    bool inFiles = false;
    bool reading = false;
    bool itemStarted = false;

    for (const std::string& line : Text::splitLines(text)) {
        const std::string trimmed = Text::trimmingWhitespace(line);
        if (trimmed.empty() || trimmed.starts_with('#')) continue;

        // Trimming removes only leading white space, so the line starts with its trimmed form
        // exactly when it is not indented.
        const bool indented = !std::string_view(line).starts_with(trimmed);
        if (!indented) {
            inFiles = trimmed == filesLine;
            reading = false;
            itemStarted = false;
            if (auto found = value(trimmed, versionKey)) version = std::move(found);
            else if (auto found = value(trimmed, pathKey)) path = std::move(found);
            else if (auto found = value(trimmed, sha512Key)) digest = std::move(found);
            else if (auto found = value(trimmed, minimumSystemVersionKey)) minimumSystemVersion = std::move(found);
            continue;
        }
        if (!inFiles) continue;

        std::string entry;
        if (trimmed.starts_with(listItemMark)) {
            // Only the first item counts; a later one is read only while nothing of an item
            // has been found yet.
            if (itemStarted || itemURL || itemDigest || itemSize) {
                reading = false;
                itemStarted = false;
                continue;
            }
            itemStarted = true;
            entry = Text::trimmingWhitespace(std::string_view(trimmed).substr(listItemMark.size()));
        } else {
            if (!reading) continue;
            entry = trimmed;
        }
        if (auto found = value(entry, urlKey)) setIfAbsent(itemURL, std::move(found));
        else if (auto found = value(entry, sha512Key)) setIfAbsent(itemDigest, std::move(found));
        else if (auto found = value(entry, sizeKey)) setIfAbsent(itemSize, std::move(found));
        reading = true;
    }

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
