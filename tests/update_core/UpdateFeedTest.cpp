/*
 * Checks how the text of an update feed becomes the facts of one update, and which feeds are
 * refused as a whole. Most tests build a small feed, change one thing and look at whether parsing
 * gives a result, so a rule is shown by the pair of texts on either side of it. The line and value
 * rules come first, then the limits on each field, then the addresses of the feed and the archive.
 * The last test covers the questions asked of a parsed update: is it newer, and does it run on
 * this system. A parse result is all or nothing, because a field that is missing or malformed
 * gives no update at all.
 */
#include "update_core/UpdateFeed.h"

#include <gtest/gtest.h>

#include "foundation/Base64.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/Digest.h"

namespace norv {
namespace {

// A real SHA-512 result, since the feed accepts only digests of 64 bytes. These constants build on
// each other and must stay in this order: within one source file they are initialized from top to
// bottom.
const Bytes digest = Sha512::hash(asBytes("the archive"));
const std::string digestText = Base64::encode(digest);
// A second valid digest, so that a test can tell which of two sha512 lines was used.
const Bytes otherDigest = Sha512::hash(asBytes("another archive"));
const std::string otherDigestText = Base64::encode(otherDigest);

// The top-level path and sha512 are valid but differ from those in the item, so reading the item's
// values shows that they take precedence.
std::string sampleFeed() {
    return "version: 2.0.8\n"
           "files:\n"
           "  - url: NORV-2.0.8-arm64-mac.zip\n"
           "    sha512: " + digestText + "\n"
           "    size: 48213307\n"
           "path: NORV-2.0.8-fallback-arm64-mac.zip\n"
           "sha512: " + otherDigestText + "\n"
           "minimumSystemVersion: 13.0\n";
}

// The smallest feed that reads: version, one item with all three keys.
std::string feedWith(std::string_view version, std::string_view url, std::string_view sha512, std::string_view size) {
    return "version: " + std::string(version) + "\nfiles:\n  - url: " + std::string(url) + "\n    sha512: " +
           std::string(sha512) + "\n    size: " + std::string(size) + "\n";
}

// The size is the smallest one accepted. The text ends with a line break, so tests can append
// further top-level lines.
std::string validFeed() { return feedWith("2.0.8", "NORV-2.0.8-arm64-mac.zip", digestText, "1048576"); }

TEST(UpdateFeedTest, ReadsTheSampleFeed) {
    const std::optional<UpdateInfo> info = UpdateFeed::parse(sampleFeed());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version.description(), "2.0.8");
    EXPECT_EQ(info->fileName, "NORV-2.0.8-arm64-mac.zip");
    EXPECT_EQ(info->sha512, digest);
    EXPECT_EQ(info->size, 48213307);
    EXPECT_EQ(info->minimumSystemVersion, "13.0");
}

// The limit is inclusive: 65536 bytes read, 65537 don't.
TEST(UpdateFeedTest, FeedSizeLimitCountsUtf8Bytes) {
    EXPECT_FALSE(UpdateFeed::parse("").has_value());
    // The "#" starts a comment line, so the padding added behind it changes the size of the feed
    // and nothing else.
    std::string feed = validFeed() + "#";
    // Pad with a comment of two-byte characters up to exactly the limit.
    while (feed.size() + 2 <= UpdateFeed::maximumFeedBytes) feed += "\xC3\xA9";
    while (feed.size() < UpdateFeed::maximumFeedBytes) feed += "x";
    // Nearly all of the padding takes two bytes a character, so a limit that counted characters
    // would see about half this number and let the longer feed below through.
    ASSERT_EQ(feed.size(), 65536u);
    EXPECT_TRUE(UpdateFeed::parse(feed).has_value());
    EXPECT_FALSE(UpdateFeed::parse(feed + "x").has_value());
}

// One row of the table in LineRules. Without a fileName the feed must give nothing and the fields
// after it are not looked at.
struct FeedCase {
    const char* name;
    std::string text;
    // Expected item fields when the feed reads; none when it must give nothing.
    std::optional<std::string> fileName;
    std::optional<Bytes> sha512 = std::nullopt;
    std::int64_t size = 0;
    // Compared only where a row sets it, which is where the choice of the version line matters.
    std::optional<std::string> version = std::nullopt;
};

TEST(UpdateFeedTest, LineRules) {
    // A complete item, for rows that vary the lines around it.
    const std::string item = "  - url: NORV-2.0.8-arm64-mac.zip\n    sha512: " + digestText + "\n    size: 1048576\n";
    // A field comes from the item, and file name and digest can fall back to the top level, but
    // size can't. In the row where "other: x" ends the list, the file name and digest are found,
    // yet the later sizes don't count, so the feed gives nothing. Breaks and spaces are matched as
    // whole UTF-8 sequences: E2 80 A8 splits a line, while E2 80 90 is a hyphen and doesn't. One
    // literal is split before "files:" because a hex escape takes every hex digit that follows,
    // and would swallow the f.
    const FeedCase cases[] = {
        {"no files list: the size only comes from an item",
         "version: 2.0.8\npath: NORV-2.0.8-arm64-mac.zip\nsha512: " + digestText + "\n", std::nullopt},
        {"the later version line counts",
         "version: 1.0.0\n" + validFeed() + "version: 3.0.0\n", "NORV-2.0.8-arm64-mac.zip", digest, 1048576, "3.0.0"},
        {"the first url in an item counts",
         "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n    url: NORV-9.9.9-arm64-mac.zip\n    sha512: " +
             digestText + "\n    size: 1048576\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"a second item neither replaces nor completes the first",
         "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n    size: 1048576\n  - url: NORV-3.0.0-arm64-mac.zip\n"
         "    sha512: " + digestText + "\n    size: 2000000\n",
         std::nullopt},
        {"the item's missing digest falls back to the top-level one",
         "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n    size: 1048576\n  - sha512: " + otherDigestText +
             "\nsha512: " + digestText + "\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"an empty first item skips the second and reads the third",
         "version: 2.0.8\nfiles:\n  - name: first\n  - url: NORV-1.0.0-arm64-mac.zip\n    sha512: " + otherDigestText +
             "\n    size: 2000000\n" + "  - url: NORV-2.0.8-arm64-mac.zip\n    sha512: " + digestText +
             "\n    size: 1048576\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"an item at the left margin is a top-level line",
         "version: 2.0.8\nfiles:\n- url: NORV-2.0.8-arm64-mac.zip\n  sha512: " + digestText + "\n  size: 1048576\n",
         std::nullopt},
        {"an indented version line belongs to the item and is ignored",
         "version: 2.0.8\nfiles:\n" + item + "    version: 9.0.0\n", "NORV-2.0.8-arm64-mac.zip", digest, 1048576, "2.0.8"},
        {"a top-level line ends the list, and a later files: reopens it for an empty item only",
         "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\nother: x\n    size: 5000000\nfiles:\n    size: 6000000\n"
         "  - size: 7000000\npath: NORV-1.0.0-arm64-mac.zip\nsha512: " + digestText + "\n",
         std::nullopt},
        {"an indented line outside the list is skipped",
         "version: 2.0.8\n    size: 1048576\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n    sha512: " + digestText +
             "\n    size: 2000000\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 2000000},
        {"comments and blank lines change no flag",
         "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n# a comment\n\n   \n    sha512: " + digestText +
             "\n  # indented\n    size: 1048576\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"every line break splits, CR LF included",
         "version: 2.0.8\r\nfiles:\r  - url: NORV-2.0.8-arm64-mac.zip\x0B    sha512: " + digestText +
             "\xE2\x80\xA8    size: 1048576\xC2\x85",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"tabs and Unicode spaces indent", "version: 2.0.8\nfiles:\n\t- url: NORV-2.0.8-arm64-mac.zip\n\xE2\x80\x83sha512: " +
             digestText + "\n\tsize: 1048576\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"paragraph separator and form feed split; no-break and ideographic spaces indent and trim",
         "version: 2.0.8\xE2\x80\xA9" "files:\x0C\xC2\xA0- url: NORV-2.0.8-arm64-mac.zip\xE3\x80\x80\n\xE3\x80\x80sha512: " +
             digestText + "\n\xC2\xA0size: 1048576\xC2\xA0\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"a character sharing its first bytes with a break or a space is neither: it starts a top-level line",
         "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n    size: 1048576\n\xE2\x80\x90    sha512: " +
             digestText + "\n",
         std::nullopt},
        {"... and stays part of a value", "version: 2.0.8\nfiles:\n  - url: NORV-2.0.8-arm64-mac.zip\n    sha512: " +
             digestText + "\n    size: 1048576\xC2\xA9\n",
         std::nullopt},
        {"a space before the colon is another key",
         "version : 2.0.8\nfiles:\n" + item, std::nullopt},
        {"keys are case-sensitive", "Version: 2.0.8\nfiles:\n" + item, std::nullopt},
        {"a key that only starts the word is another key",
         "versions: 1.0.0\n" + validFeed(), "NORV-2.0.8-arm64-mac.zip", digest, 1048576, "2.0.8"},
        {"the file name falls back to path",
         "version: 2.0.8\npath: NORV-2.0.8-arm64-mac.zip\nfiles:\n  - sha512: " + digestText + "\n    size: 1048576\n",
         "NORV-2.0.8-arm64-mac.zip", digest, 1048576},
        {"no version", "files:\n" + item, std::nullopt},
        {"a version that does not read", "version: 2.0.x\nfiles:\n" + item, std::nullopt},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UpdateInfo> info = UpdateFeed::parse(c.text);
        // A row without a file name is finished here; the lines below would dereference an empty
        // result.
        if (!c.fileName) {
            EXPECT_FALSE(info.has_value());
            continue;
        }
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->fileName, *c.fileName);
        EXPECT_EQ(info->sha512, *c.sha512);
        EXPECT_EQ(info->size, c.size);
        if (c.version) {
            EXPECT_EQ(info->version.description(), *c.version);
        }
    }
}

// The value is trimmed, then loses at most one pair of equal outer quotes. Nothing left means no
// value, the same as a missing key.
TEST(UpdateFeedTest, ValueRule) {
    // Doubled quotes show that only one pair goes: \"\"2.0.8\"\" becomes \"2.0.8\". A lone quote
    // stays, since one character can't be both ends of a pair. Backslash escapes and a trailing #
    // are ordinary text, and the key must start the line and be followed directly by the colon.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"version: 2.0.8", "2.0.8"},
        {"version:2.0.8", "2.0.8"},
        {"version: \t2.0.8 \t", "2.0.8"},
        {"version: \"2.0.8\"", "2.0.8"},
        {"version: '2.0.8'", "2.0.8"},
        {"version: \"2.0.8'", "\"2.0.8'"},
        {"version: \"\"2.0.8\"\"", "\"2.0.8\""},
        {"version: \"\\u0032\"", "\\u0032"},
        {"version: '", "'"},
        {"version: ''", std::nullopt},
        {"version: 2.0.8 # latest", "2.0.8 # latest"},
        {"version:", std::nullopt},
        {"version:   ", std::nullopt},
        {"version", std::nullopt},
        {"version : 2.0.8", std::nullopt},
        {"versions: 2.0.8", std::nullopt},
        {"xversion: 2.0.8", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(UpdateFeed::value(line, "version"), expected) << line;
}

// Shows that parse applies the same rule to all four fields. In the second and third rows the
// stray quotes and the "# latest" stay in the value, so the version doesn't parse and the whole
// feed is refused.
TEST(UpdateFeedTest, ValuesOfTheFeedGoThroughTheValueRule) {
    const std::pair<std::string, bool> cases[] = {
        {feedWith("\"2.0.8\"", "'NORV-2.0.8-arm64-mac.zip'", "\"" + digestText + "\"", "'1048576'"), true},
        {feedWith("\"2.0.8'", "NORV-2.0.8-arm64-mac.zip", digestText, "1048576"), false},
        {feedWith("2.0.8 # latest", "NORV-2.0.8-arm64-mac.zip", digestText, "1048576"), false},
    };
    for (const auto& [feed, reads] : cases) EXPECT_EQ(UpdateFeed::parse(feed).has_value(), reads) << feed;
}

// The name is later joined to the feed's address, so it must be a bare file name: a slash or a
// scheme could lead to another folder or host.
TEST(UpdateFeedTest, FileNameMustMatchThePattern) {
    // Each refused name breaks one part of the pattern: a hyphen inside the pre-release, a fourth
    // number, wrong case, a folder, a scheme, text after the ending, another character for the
    // dot, a digit outside ASCII. The second name is accepted although the feed's version is
    // 2.0.8, so the two versions are not compared here.
    const std::pair<std::string_view, bool> cases[] = {
        {"NORV-2.0.8-arm64-mac.zip", true},
        {"NORV-10.20.30-beta.1-arm64-mac.zip", true},
        {"NORV-2.0.8-rc-1-arm64-mac.zip", false},
        {"NORV-2.0.8.1-arm64-mac.zip", false},
        {"norv-2.0.8-arm64-mac.zip", false},
        {"NORV-2.0.8-ARM64-mac.zip", false},
        {"sub/NORV-2.0.8-arm64-mac.zip", false},
        {"../NORV-2.0.8-arm64-mac.zip", false},
        {"https://elsewhere.example/NORV-2.0.8-arm64-mac.zip", false},
        {"NORV-2.0.8-arm64-mac.zipx", false},
        {"NORV-2.0.8-arm64-macXzip", false},
        {"NORV-\xD9\xA2.0.8-arm64-mac.zip", false},  // an Arabic-Indic digit
    };
    for (const auto& [name, reads] : cases)
        EXPECT_EQ(UpdateFeed::parse(feedWith("2.0.8", name, digestText, "1048576")).has_value(), reads) << name;
}

TEST(UpdateFeedTest, DigestMustBeStrictBase64OfSixtyFourBytes) {
    // One byte short of a SHA-512 digest and one byte over, both in well-formed Base64, so only
    // the length can refuse them.
    const Bytes bytes63(63, 0xAB);
    const Bytes bytes65(65, 0xAB);
    const std::string inner = digestText.substr(0, 40) + " " + digestText.substr(40);
    // The line break ends the value after 40 characters, and the rest becomes a line of its own
    // that sets no key.
    const std::string broken = digestText.substr(0, 40) + "\n" + digestText.substr(40);
    // 64 bytes encode to 88 characters that end in "==", so cutting at 86 removes the padding
    // only. The byte 0xFB is chosen because three of them encode to "+/v7", which the URL-safe
    // alphabet writes as "-_v7"; those characters must not be accepted.
    const std::pair<std::string, bool> cases[] = {
        {digestText, true},
        {Base64::encode(bytes63), false},
        {Base64::encode(bytes65), false},
        {digestText.substr(0, 86), false},  // padding missing
        {inner, false},
        {broken, false},
        {Base64::encodeURLSafe(Bytes(64, 0xFB)), false},
    };
    for (const auto& [text, reads] : cases)
        EXPECT_EQ(UpdateFeed::parse(feedWith("2.0.8", "NORV-2.0.8-arm64-mac.zip", text, "1048576")).has_value(), reads)
            << text;
}

TEST(UpdateFeedTest, SizeBounds) {
    // Both bounds are inclusive: 1048576 (2 to the power 20) and 1073741824 (2 to the power 30).
    // The value must be plain decimal digits, and one too large for 64 bits is refused, not
    // wrapped into the range.
    const std::pair<std::string_view, bool> cases[] = {
        {"1048575", false}, {"1048576", true},  {"1073741824", true}, {"1073741825", false},
        {"-1048576", false}, {"1e6", false},    {"1048576.0", false}, {"0x100000", false},
        {"99999999999999999999", false},       {"", false},
    };
    for (const auto& [size, reads] : cases)
        EXPECT_EQ(UpdateFeed::parse(feedWith("2.0.8", "NORV-2.0.8-arm64-mac.zip", digestText, size)).has_value(), reads)
            << size;
}

// One to three numbers of at most four digits each. A minimum that is present but malformed
// refuses the whole feed; dropping it instead would offer the update to systems it may not run on.
TEST(UpdateFeedTest, MinimumSystemVersionMustMatchThePattern) {
    const std::pair<std::string_view, bool> cases[] = {
        {"13", true},        {"13.0", true},  {"13.0.1", true},   {"9999.9999.9999", true},
        {"13.0.0.1", false}, {"13.x", false}, {"10000", false},   {"13.", false},
    };
    for (const auto& [minimum, reads] : cases) {
        const std::optional<UpdateInfo> info =
            UpdateFeed::parse(validFeed() + "minimumSystemVersion: " + std::string(minimum) + "\n");
        EXPECT_EQ(info.has_value(), reads) << minimum;
        // Rows that expect a refusal have no result to read, so the text is compared only when
        // there is one.
        if (info) {
            EXPECT_EQ(info->minimumSystemVersion, std::string(minimum));
        }
    }
    // Leaving the key out is allowed and stays distinguishable from any version.
    const std::optional<UpdateInfo> withoutMinimum = UpdateFeed::parse(validFeed());
    ASSERT_TRUE(withoutMinimum.has_value());
    EXPECT_FALSE(withoutMinimum->minimumSystemVersion.has_value());
}

TEST(UpdateFeedTest, FeedURLLiesOnTheUpdateHost) {
    EXPECT_EQ(UpdateFeed::feedURL().absoluteString(),
              "https://" + std::string(DeploymentSettings::updateHost) + "/publish/darwin/arm64/latest-mac.yml");
    // The set holds exactly one host, so a host added to it fails here.
    EXPECT_EQ(UpdateFeed::overrideHosts(), std::set<std::string>{std::string(DeploymentSettings::updateHost)});
}

// A release build takes an override only over https and only on the update host; a debug build
// takes http or https on any host, but still no other scheme.
TEST(UpdateFeedTest, OverrideURL) {
    const std::string host(DeploymentSettings::updateHost);
    std::string upperHost = host;
    // The cast to unsigned char is needed because toupper has undefined behavior for negative
    // values other than EOF.
    for (char& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::optional<std::string> text;
        bool debug;
        bool accepted;
    };
    // Scheme and host compare without regard to case. The host must match as a whole: the update
    // host followed by ".elsewhere.example" only starts with the right name and is refused. An
    // address without a host is refused too.
    const Case cases[] = {
        {std::nullopt, false, false},
        {"", false, false},
        {"not a url at all", false, false},
        {"https://" + host + "/other.yml", false, true},
        {"HTTPS://" + upperHost + "/Other.yml", false, true},
        {"http://" + host + "/latest-mac.yml", false, false},
        {"https://elsewhere.example/latest-mac.yml", false, false},
        {"https://" + host + ".elsewhere.example/latest-mac.yml", false, false},
        {"https:///latest-mac.yml", false, false},
        {"/latest-mac.yml", false, false},
        {"http://127.0.0.1:8080/latest-mac.yml", true, true},
        {"HTTP://elsewhere.example/latest-mac.yml", true, true},
        {"https://elsewhere.example/latest-mac.yml", true, true},
        {"file:///tmp/latest-mac.yml", true, false},
        {"ftp://elsewhere.example/latest-mac.yml", true, false},
    };
    for (const Case& c : cases) {
        // An absent text is shown as "(none)", because calling value() on it would throw.
        SCOPED_TRACE(c.text.value_or("(none)") + (c.debug ? " debug" : " release"));
        const std::optional<Url> url = UpdateFeed::overrideURL(c.text, c.debug);
        EXPECT_EQ(url.has_value(), c.accepted);
        // Returned as written, not lower-cased.
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.text);
        }
    }
}

TEST(UpdateFeedTest, ArchiveLiesBesideTheFeed) {
    UpdateInfo info = *UpdateFeed::parse(validFeed());
    // The query is there to show that it is dropped: the archive's name replaces the last part of
    // the path, and "?x=1" doesn't appear in the result.
    const Url feed = *Url::parse("https://updates.example/publish/darwin/arm64/latest-mac.yml?x=1");
    std::optional<Url> zip = UpdateFeed::zipURL(feed, info);
    ASSERT_TRUE(zip.has_value());
    EXPECT_EQ(zip->absoluteString(), "https://updates.example/publish/darwin/arm64/NORV-2.0.8-arm64-mac.zip");

    // A name built in code is percent-encoded as a path, not read as a query or fragment.
    info.fileName = "NORV 2.0.8?#%.zip";
    zip = UpdateFeed::zipURL(feed, info);
    ASSERT_TRUE(zip.has_value());
    EXPECT_EQ(zip->absoluteString(), "https://updates.example/publish/darwin/arm64/NORV%202.0.8%3F%23%25.zip");
}

TEST(UpdateFeedTest, NewerAndRunsOnThisMac) {
    UpdateInfo info = *UpdateFeed::parse(validFeed());
    EXPECT_TRUE(info.isNewer(*UpdateVersion::parse("2.0.7")));
    EXPECT_TRUE(info.isNewer(*UpdateVersion::parse("2.0.8-beta.1")));
    EXPECT_FALSE(info.isNewer(*UpdateVersion::parse("2.0.8.0")));
    EXPECT_FALSE(info.isNewer(*UpdateVersion::parse("2.1")));

    // Parts that are empty or not numbers are left out and the others move up: "13.x.2" asks for
    // 13.2.0. Missing parts become zero. The last two texts would not get through parse, so they
    // are set on the update directly.
    const std::pair<std::optional<std::string>, OperatingSystemVersion> cases[] = {
        {"13", {13, 0, 0}}, {"13.4.1", {13, 4, 1}}, {"13.4", {13, 4, 0}}, {"13..4", {13, 4, 0}}, {"13.x.2", {13, 2, 0}},
    };
    for (const auto& [minimum, asked] : cases) {
        info.minimumSystemVersion = minimum;
        std::vector<OperatingSystemVersion> queries;
        // Both answers are tried to show that the system's reply is returned as it is.
        for (bool answer : {true, false}) {
            EXPECT_EQ(info.runsOnThisMac([&](const OperatingSystemVersion& v) {
                queries.push_back(v);
                return answer;
            }),
                      answer);
        }
        // One query for each of the two answers, so a single call asks the system exactly once.
        ASSERT_EQ(queries.size(), 2u) << *minimum;
        EXPECT_EQ(queries[0], asked) << *minimum;
    }
    // Without a minimum the update runs everywhere. The callback returns false, so asking it would
    // be noticed twice: by the failure it records and by the result.
    info.minimumSystemVersion.reset();
    EXPECT_TRUE(info.runsOnThisMac([](const OperatingSystemVersion&) {
        ADD_FAILURE() << "no minimum asks nothing";
        return false;
    }));
}

}  // namespace
}  // namespace norv
