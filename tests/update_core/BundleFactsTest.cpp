/*
 * Checks that a bundle's identifier and version text are read from its Info.plist, and that
 * anything unusable gives no facts at all. Bundles are built in a temporary folder and their lists
 * replaced with XML, binary or damaged contents, which are read through the bundle path and, for
 * the damaged ones, from the bytes as well. Reading takes the version as plain text; whether it is
 * a proper version is decided later by version(). The last test covers what may stand in the
 * list's place on disk.
 */
#include "update_core/BundleFacts.h"

#include <cstdlib>

#include <plist/plist.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"

namespace norv {
namespace {

// A binary property list of a dictionary with the given text values and one integer.
std::string binaryPlist(const std::vector<std::pair<std::string, std::string>>& strings) {
    // The dictionary takes ownership of each value set in it, so freeing the dictionary at the end
    // frees them all.
    plist_t dictionary = plist_new_dict();
    for (const auto& [key, value] : strings) plist_dict_set_item(dictionary, key.c_str(), plist_new_string(value.c_str()));
    // An integer beside the texts shows that a value of another type under a key that is not
    // needed does no harm.
    plist_dict_set_item(dictionary, "CFBundleVersion", plist_new_uint(42));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    // The length is passed because binary data may hold zero bytes, which would end a plain C
    // string early. The copy must be made before the buffer is freed.
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(dictionary);
    return out;
}

// Adds only the fixed frame around the body and does not check it, so a test can pass in an
// incomplete element.
std::string xmlPlist(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           std::string(body) + "\n</plist>\n";
}

class BundleFactsTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
};

TEST_F(BundleFactsTest, ReadsXmlAndBinaryInfoPlists) {
    const TestBundleBuilder xml(folder / "Xml.app", "com.brenhold.norv", "2.1.0");
    EXPECT_EQ(BundleFacts::read(xml.path()), (BundleFacts{"com.brenhold.norv", "2.1.0"}));

    TestBundleBuilder binary(folder / "Binary.app", "unused");
    // Replaces the list the builder wrote, so "unused" must not turn up in the result.
    binary.infoPlist(binaryPlist({{"CFBundleIdentifier", "com.brenhold.norv"}, {"CFBundleShortVersionString", "2.1.0-beta.3"}}));
    const std::optional<BundleFacts> facts = BundleFacts::read(binary.path());
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(*facts, (BundleFacts{"com.brenhold.norv", "2.1.0-beta.3"}));
    EXPECT_EQ(facts->version()->description(), "2.1.0-beta.3");
}

// A text such as "2.1 (build 7)" is still held in the facts; only version() gives nothing for it.
// A missing third part counts as zero, so "2.1" equals "2.1.0".
TEST_F(BundleFactsTest, VersionIsNoneForATextThatIsNoVersion) {
    EXPECT_FALSE((BundleFacts{"com.brenhold.norv", "2.1 (build 7)"}).version().has_value());
    EXPECT_TRUE((BundleFacts{"com.brenhold.norv", "2.1"}).version() == UpdateVersion::parse("2.1.0"));
}

TEST_F(BundleFactsTest, UnreadableListsGiveNothing) {
    // Cutting the XML at 150 characters ends it inside the opening plist tag. Cutting the binary
    // list at 40 bytes loses the trailer at its end, which is needed to find the objects. The
    // later cases are well-formed lists whose top level, keys or value types do not fit.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"not a property list", "CFBundleIdentifier = com.brenhold.norv;"},
        {"truncated XML", xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.brenhold.norv</string>").substr(0, 150)},
        {"truncated binary",
         binaryPlist({{"CFBundleIdentifier", "a"}, {"CFBundleShortVersionString", "1.0"}}).substr(0, 40)},
        {"top level is an array",
         xmlPlist("<array><string>com.brenhold.norv</string><string>1.0</string></array>")},
        {"top level is a string", xmlPlist("<string>com.brenhold.norv</string>")},
        {"version missing",
         xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.brenhold.norv</string></dict>")},
        {"identifier missing", xmlPlist("<dict><key>CFBundleShortVersionString</key><string>1.0</string></dict>")},
        {"version is a number",
         xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.brenhold.norv</string>"
                  "<key>CFBundleShortVersionString</key><integer>2</integer></dict>")},
        {"identifier is data",
         xmlPlist("<dict><key>CFBundleIdentifier</key><data>AAEC</data>"
                  "<key>CFBundleShortVersionString</key><string>1.0</string></dict>")},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        TestBundleBuilder bundle(folder / "Case.app", "com.brenhold.norv");
        bundle.infoPlist(contents);
        // Both ways in are tried with the same contents, so the file reader and the byte reader
        // must agree on refusing them.
        EXPECT_FALSE(BundleFacts::read(bundle.path()).has_value());
        EXPECT_FALSE(BundleFacts::fromInfoPlist(asBytes(contents)).has_value());
    }
}

TEST_F(BundleFactsTest, OnlyARegularInfoPlistIsRead) {
    EXPECT_FALSE(BundleFacts::read(folder / "Missing.app").has_value());

    TestBundleBuilder directory(folder / "Directory.app", "com.brenhold.norv");
    // The builder has already written a regular file under this name, so it is removed before a
    // folder can take its place.
    directory.remove("Contents/Info.plist").folder("Contents/Info.plist");
    EXPECT_FALSE(BundleFacts::read(directory.path()).has_value());

    // A pipe has no end; reading it would never return.
    TestBundleBuilder pipe(folder / "Pipe.app", "com.brenhold.norv");
    pipe.remove("Contents/Info.plist");
    // Creating the pipe must succeed: with nothing at the path, the read below would also give
    // nothing and prove little.
    ASSERT_EQ(::mkfifo((pipe / "Contents/Info.plist").c_str(), 0600), 0);
    EXPECT_FALSE(BundleFacts::read(pipe.path()).has_value());

    // A link to a readable list is followed, as a whole-file read follows it.
    const TestBundleBuilder real(folder / "Real.app", "com.brenhold.norv", "3.0");
    // The identifier "other" differs from the target's, so the expected facts can come only from
    // the linked list.
    TestBundleBuilder linked(folder / "Linked.app", "other");
    linked.symlink("Contents/Info.plist", real / "Contents/Info.plist");
    EXPECT_EQ(BundleFacts::read(linked.path()), (BundleFacts{"com.brenhold.norv", "3.0"}));
}

}  // namespace
}  // namespace norv
