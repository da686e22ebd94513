/*
 * Pins down the text form of a seal manifest: how it is written, which texts are refused, and
 * which links in it lead out of the bundle. A sample built in memory is serialized and parsed
 * back, and then tables of small texts go through parse, most of them starting from the same
 * two-line head. The item-by-item readers get the same texts and must agree with parse, down to
 * the error message. The link cases skip the text and build manifests directly from a map of paths
 * to targets.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapters/linux/codesign/CodeSealManifest.h"

namespace norv {
namespace {

using Item = CodeSealManifest::Item;
using ItemType = CodeSealManifest::ItemType;

// Well formed as a digest: 64 lower-case hexadecimal digits. The refusal cases below vary this in
// one respect at a time, with upper-case letters or with 63 digits.
const std::string sha = std::string(64, 'a');

// Covers the three item types, an executable and a plain file, and a name and link target that
// need escaping. The map key carries the path, so the field after the type stays empty here.
CodeSealManifest sample() {
    std::map<std::string, Item> items;
    items["Contents"] = {ItemType::folder, "", "", false, ""};
    items["Contents/MacOS"] = {ItemType::folder, "", "", false, ""};
    items["Contents/MacOS/NORV"] = {ItemType::file, "", sha, true, ""};
    items["Contents/Resources"] = {ItemType::folder, "", "", false, ""};
    items["Contents/Resources/with space%.txt"] = {ItemType::file, "", std::string(64, '0'), false, ""};
    items["Contents/Resources/current"] = {ItemType::symlink, "", "", false, "with space%.txt"};
    return CodeSealManifest("com.brenhold.norv", std::move(items));
}

Expected<CodeSealManifest, std::string> parsed(const std::string& text) {
    return CodeSealManifest::parse(asBytes(text));
}

TEST(CodeSignManifest, WritesOneCanonicalLinePerItemInPathOrderAndReadsItBack) {
    const auto bytes = sample().serialized();
    // The link comes before the text file although sample() adds it later, because items follow
    // path order and "current" sorts before "with". A space becomes %20 and the percent sign
    // itself %25, in link targets as well as in paths. The mark after a digest is x for an
    // executable file and - for any other.
    EXPECT_EQ(toString(bytes),
              "norv-code-seal 1\n"
              "identifier com.brenhold.norv\n"
              "folder Contents\n"
              "folder Contents/MacOS\n"
              "file Contents/MacOS/NORV " +
                  sha +
                  " x\n"
                  "folder Contents/Resources\n"
                  "symlink Contents/Resources/current with%20space%25.txt\n"
                  "file Contents/Resources/with%20space%25.txt " +
                  std::string(64, '0') + " -\n");
    const auto back = CodeSealManifest::parse(bytes);
    // Has to be an ASSERT: the lines after it dereference the result, which holds no manifest when
    // parsing failed.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->identifier(), "com.brenhold.norv");
    EXPECT_EQ(back->items(), sample().items());
}

TEST(CodeSignManifest, RefusesEveryOtherSpellingOfTheSameBundle) {
    // Two valid lines that many cases build on, so that the line added after them is what gets the
    // text refused. In "folder %61", for example, the escape stands for the letter a, which has to
    // be written plainly.
    const std::string head = "norv-code-seal 1\nidentifier id\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"items out of order", head + "folder b\nfolder a\n"},
        {"a lower-case escape", head + "folder a%2f\n"},
        {"an escape that is not needed", head + "folder %61\n"},
        {"an item named twice", head + "folder a\nfolder a\n"},
        {"a missing final line feed", head + "folder a"},
        {"a double space", head + "folder  a\n"},
        {"an upper-case digest", head + "file a " + std::string(64, 'A') + " -\n"},
        {"a short digest", head + "file a " + std::string(63, 'a') + " -\n"},
        {"an unknown executable mark", head + "file a " + sha + " y\n"},
        {"an unknown item type", head + "fifo a\n"},
        {"a carriage return", "norv-code-seal 1\r\nidentifier id\n"},
        {"another header", "norv-code-seal 2\nidentifier id\n"},
        {"no identifier", "norv-code-seal 1\nfolder a\n"},
        {"an empty identifier", "norv-code-seal 1\nidentifier \n"},
        {"a broken escape", head + "folder a%4\n"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parsed(c.text).has_value()) << c.name;
}

TEST(CodeSignManifest, RefusesPathsThatLeaveTheBundleOrCrossALinkOrFile) {
    const std::string head = "norv-code-seal 1\nidentifier id\n";
    // Paths are judged after unescaping, so %2F counts as a slash. A path with a parent needs that
    // parent named as a folder: "file a/x" is refused when a is a link, a file or not named at
    // all.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"parent folder", head + "file .. " + sha + " -\n"},
        {"parent folder inside a path", head + "folder a\nfile a/../b " + sha + " -\n"},
        {"current folder", head + "folder a\nfolder a/.\n"},
        {"absolute path", head + "file /etc/passwd " + sha + " -\n"},
        {"empty name", head + "folder a\nfolder a//b\n"},
        {"escaped slash at the start", head + "file %2Fetc " + sha + " -\n"},
        {"NUL byte", head + "file a%00b " + sha + " -\n"},
        {"below a link", head + "symlink a b\nfile a/x " + sha + " -\n"},
        {"below a file", head + "file a " + sha + " -\nfile a/x " + sha + " -\n"},
        {"below an unnamed folder", head + "file a/x " + sha + " -\n"},
        {"the seal folder itself", head + "folder Contents\nfolder Contents/_CodeSignature\n"},
    };
    for (const auto& c : cases) {
        const auto result = parsed(c.text);
        EXPECT_FALSE(result.has_value()) << c.name;
    }
    EXPECT_EQ(parsed(head + "file .. " + sha + " -\n").error(), "line 3 names the path .. that steps through ..");
}

// Read item by item, checked or as accepted already, a manifest gives the items parsing gives,
// in order, and bytes that are not a manifest give parsing's own answer, however far they read
// as one.
TEST(CodeSignManifest, ReadingItemByItemAgreesWithParsing) {
    const auto manifest = sample();
    const auto bytes = manifest.serialized();
    std::vector<Item> seen;
    const auto identifier = CodeSealManifest::read(bytes, [&](const Item& item) {
        seen.push_back(item);
        return true;
    });
    ASSERT_TRUE(identifier.has_value()) << identifier.error();
    EXPECT_EQ(*identifier, "com.brenhold.norv");
    std::vector<Item> expected;
    // The map iterates in path order, which is the order the reader has to call back in.
    for (const auto& [path, item] : manifest.items()) expected.push_back(item);
    EXPECT_EQ(seen, expected);
    // Without this, the second reading would append to the items of the first and the comparison
    // would fail.
    seen.clear();
    CodeSealManifest::readAccepted(bytes, [&](const Item& item) {
        seen.push_back(item);
        return true;
    });
    EXPECT_EQ(seen, expected);

    const std::string head = "norv-code-seal 1\nidentifier id\n";
    const std::string file = " " + sha + " -\n";
    // Several texts hold two errors, such as a wrong order followed by an unknown item type, to
    // show that both ways of reading report the same one. The sibling case rests on byte order:
    // '!' (0x21) sorts before '/' (0x2F), so "a!" stands between "a" and "a/b", and the parent of
    // an item need not be the folder named last.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"out of order", head + "folder b\nfolder a\n"},
        {"named twice", head + "folder a\nfolder a\n"},
        {"named twice, out of order between", head + "folder a\nfolder c\nfolder b\nfolder a\n"},
        {"out of order, then a line error", head + "folder b\nfolder a\nfifo c\n"},
        {"an escape that is not needed, then a line error", head + "folder %61\nfifo c\n"},
        {"below a file", head + "file a" + file + "file a/x" + file},
        {"below a folder named later", head + "folder b/c\nfolder b\n"},
        {"a folder's sibling between it and its item", head + "folder a\nfolder a!\nfolder a/b\n"},
        {"an empty last line", head + "folder a\n\n"},
        {"nothing", ""},
        {"an empty line", "\n"},
        {"a header alone", "norv-code-seal 1\n"},
        {"no final line feed", head + "folder a"},
    };
    for (const auto& c : cases) {
        const auto parsedAnswer = parsed(c.text);
        const auto readAnswer = CodeSealManifest::read(asBytes(c.text), [](const Item&) { return true; });
        // Stops at the first disagreement, because error() below may be read only when both
        // answers are errors.
        ASSERT_EQ(readAnswer.has_value(), parsedAnswer.has_value()) << c.name;
        if (!readAnswer) {
            EXPECT_EQ(readAnswer.error(), parsedAnswer.error()) << c.name;
        }
    }
}

TEST(CodeSignManifest, FindsLinksThatLeadOutOfTheBundleThroughOtherLinks) {
    // The folders a and a/b are in each manifest, so a link at a/b/l starts two levels below the
    // top.
    const auto withLinks = [](std::map<std::string, std::string> links) {
        std::map<std::string, Item> items;
        items["a"] = {ItemType::folder, "", "", false, ""};
        items["a/b"] = {ItemType::folder, "", "", false, ""};
        for (auto& [path, target] : links) items[path] = {ItemType::symlink, "", "", false, target};
        return CodeSealManifest("id", std::move(items));
    };
    // A target counts from the folder that holds the link. From a/b, "../../x" ends at the top and
    // stays inside, while one more ".." leaves. In the outward chain, a/b/l leads to a/m, that to
    // a/b/n, and that above the top; all three lead out, and the first in path order is the one
    // named. A loop counts as leading out too.
    const struct {
        const char* name;
        std::map<std::string, std::string> links;
        std::optional<std::string> leadingOut;
    } cases[] = {
        {"sibling", {{"a/b/l", "../x"}}, std::nullopt},
        {"up to the top", {{"a/b/l", "../../x"}}, std::nullopt},
        {"one above the top", {{"a/b/l", "../../../x"}}, "a/b/l"},
        {"absolute", {{"a/l", "/usr/bin"}}, "a/l"},
        {"down and back up", {{"l", "a/b/../../.."}}, "l"},
        {"dangling inside", {{"a/l", "missing/deeper"}}, std::nullopt},
        // a/b/up points to "..", so a/b/up/.. is the top folder, not a/b: links are followed.
        {"through a link to a parent",
         {{
              "a/b/up",
              "..",
          },
          {"a/b/l", "up/../.."}},
         "a/b/l"},
        {"through a link that stays inside", {{"a/b/up", ".."}, {"a/b/l", "up/.."}}, std::nullopt},
        {"a loop of links", {{"a/x", "y"}, {"a/y", "x"}}, "a/x"},
        {"dangling, then up past the top", {{"l", "missing/../../x"}}, "l"},
        {"a chain of links out", {{"a/b/l", "../m"}, {"a/m", "b/n"}, {"a/b/n", "../../.."}}, "a/b/l"},
        {"a chain of links inside", {{"a/b/l", "../m"}, {"a/m", "b/n"}, {"a/b/n", "../.."}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(withLinks(c.links).firstLinkLeadingOut(), c.leadingOut) << c.name;
}

}  // namespace
}  // namespace norv
