/*
 * Checks the two decisions made about an unpacked download before it can replace the installed
 * app. The first group builds real folders on disk and tests that the download holds exactly one
 * entry, a real folder with the expected name. The second group needs no files: it passes in the
 * facts of the staged and installed bundles with the offered version, and tests which failure is
 * reported first when several apply.
 */
#include "update_core/StagedUpdate.h"

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using StagedUpdate::Failure;

constexpr std::string_view appName = "NORV.app";

// Each test gets its own temporary folder with an empty "unpacked" folder in it, so the entry
// counts start at zero.
class UnpackedAppTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Built from folder, so it must stay declared after it: members are initialized in declaration
    // order.
    const fs::path unpacked = folder / "unpacked";
    void SetUp() override { fs::create_directories(unpacked); }

    // An unexpected success gives a text in parentheses that matches no expected message, so the
    // comparison fails and shows the path found, and error() is not read on a success.
    std::string failureText() {
        const auto result = StagedUpdate::unpackedApp(unpacked, appName);
        if (result) return "(found " + result->string() + ")";
        EXPECT_EQ(result.error().kind(), Failure::Kind::notOneApp);
        return result.error().description();
    }
};

TEST_F(UnpackedAppTest, FindsTheOneAppFolder) {
    TestBundleBuilder::application(unpacked);
    const auto result = StagedUpdate::unpackedApp(unpacked, appName);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, unpacked / "NORV.app");
}

TEST_F(UnpackedAppTest, CountsEveryEntryHiddenOnesIncluded) {
    EXPECT_EQ(failureText(), "the download holds 0 items, not just NORV.app");

    TestBundleBuilder::application(unpacked);
    fs::create_directories(unpacked / "__MACOSX");
    EXPECT_EQ(failureText(), "the download holds 2 items, not just NORV.app");

    // Removed first, so that the second entry counted next can only be the hidden .DS_Store.
    fs::remove_all(unpacked / "__MACOSX");
    folder.write("unpacked/.DS_Store", "x");
    EXPECT_EQ(failureText(), "the download holds 2 items, not just NORV.app");
}

TEST_F(UnpackedAppTest, OneEntryOfAnotherNameFails) {
    fs::create_directories(unpacked / "Other.app");
    EXPECT_EQ(failureText(), "the download holds 1 items, not just NORV.app");
    fs::remove_all(unpacked / "Other.app");
    // On a file system that ignores case, looking up NORV.app would find this folder. The name
    // must therefore be compared with the entry as listed.
    fs::create_directories(unpacked / "norv.app");
    EXPECT_EQ(failureText(), "the download holds 1 items, not just NORV.app");
}

// In each step the count is one and the name is right, so only the type of the entry can cause the
// failure.
TEST_F(UnpackedAppTest, LinkOrFileIsNoAppFolder) {
    const std::string text = "NORV.app in the download is a link or a file, not an app folder";
    TestBundleBuilder::application(folder.path() / "elsewhere");
    // The link leads to a complete app folder, so a type check that followed links would accept
    // it.
    fs::create_directory_symlink(folder / "elsewhere/NORV.app", unpacked / "NORV.app");
    EXPECT_EQ(failureText(), text);

    fs::remove(unpacked / "NORV.app");
    // A dangling link: following it would report that nothing exists, yet it must be named as a
    // link just the same.
    fs::create_symlink(unpacked / "missing", unpacked / "NORV.app");
    EXPECT_EQ(failureText(), text);

    fs::remove(unpacked / "NORV.app");
    folder.write("unpacked/NORV.app", "not a folder");
    EXPECT_EQ(failureText(), text);
}

// A listing that fails is reported as 0 items instead of throwing, both for a path that doesn't
// exist and for one that is a plain file.
TEST_F(UnpackedAppTest, UnlistableFolderCountsAsEmpty) {
    EXPECT_EQ(StagedUpdate::unpackedApp(folder / "missing", appName).error().description(),
              "the download holds 0 items, not just NORV.app");
    folder.write("plain", "x");
    EXPECT_EQ(StagedUpdate::unpackedApp(folder / "plain", appName).error().description(),
              "the download holds 0 items, not just NORV.app");
}

// One row of the decision table. When failure is empty, the check must succeed and text is not
// looked at.
struct CheckCase {
    const char* name;
    std::optional<BundleFacts> staged;
    BundleFacts installed;
    std::string_view expected;
    std::optional<Failure> failure;  // none: success
    std::string_view text = "";
};

// The order is: readable facts, identifier, offered version, newer than installed. The second row
// has a wrong identifier as well as a bad version text and still gives unreadable; the sixth is
// both not the offered version and older than the installed one, and gives wrongVersion.
TEST(StagedUpdateCheckTest, DecidesInOrder) {
    const std::string id = "com.brenhold.norv";
    // Versions compare by number, but bundle texts are quoted as found: " 2.1 " keeps its spaces
    // in the message, while the offered "02.1.1" is shown parsed, as 2.1.1. Missing parts count as
    // zero, so 2.1 matches 2.1.0. An installed text such as "dev build" can't be compared and
    // doesn't block the update.
    const CheckCase cases[] = {
        {"no staged facts", std::nullopt, {id, "2.0.0"}, "2.1", Failure::unreadable(),
         "the unpacked app has no readable Info.plist"},
        {"staged version text is no version", BundleFacts{"other.id", "2.x"}, {id, "2.0.0"}, "2.1",
         Failure::unreadable(), "the unpacked app has no readable Info.plist"},
        {"another identifier", BundleFacts{"com.brenhold.norv.beta", "2.1.0"}, {id, "2.0.0"}, "2.1",
         Failure::wrongIdentifier("com.brenhold.norv.beta", id),
         "the unpacked app is com.brenhold.norv.beta, not com.brenhold.norv"},
        {"identifiers differ by case", BundleFacts{"com.brenhold.NORV", "2.1.0"}, {id, "2.0.0"}, "2.1",
         Failure::wrongIdentifier("com.brenhold.NORV", id), "the unpacked app is com.brenhold.NORV, not com.brenhold.norv"},
        {"not the offered version", BundleFacts{id, "2.1.0"}, {id, "2.0.0"}, "02.1.1",
         Failure::wrongVersion("2.1.0", "2.1.1"), "the unpacked app is version 2.1.0, not the 2.1.1 offered"},
        {"wrong version comes before not newer", BundleFacts{id, "1.0"}, {id, "2.0.0"}, "3.0",
         Failure::wrongVersion("1.0", "3.0"), "the unpacked app is version 1.0, not the 3.0 offered"},
        {"not newer than installed", BundleFacts{id, "2.1.0"}, {id, "2.1.0"}, "2.1.0",
         Failure::notNewer("2.1.0", "2.1.0"), "the unpacked app (2.1.0) is not newer than the installed 2.1.0"},
        {"older than installed", BundleFacts{id, " 2.1 "}, {id, "2.2-beta"}, "2.1",
         Failure::notNewer(" 2.1 ", "2.2-beta"), "the unpacked app ( 2.1 ) is not newer than the installed 2.2-beta"},
        {"expected 2.1 matches staged 2.1.0", BundleFacts{id, "2.1.0"}, {id, "2.0.9"}, "2.1", std::nullopt},
        {"newer than an installed pre-release", BundleFacts{id, "2.1.0"}, {id, "2.1.0-beta.3"}, "2.1.0", std::nullopt},
        {"installed text that is no version passes", BundleFacts{id, "2.1.0"}, {id, "dev build"}, "2.1.0", std::nullopt},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The offered version is dereferenced without a test, so every row needs an expected text
        // that parses.
        const auto result = StagedUpdate::check(c.staged, c.installed, *UpdateVersion::parse(c.expected));
        if (!c.failure) {
            ASSERT_TRUE(result.has_value());
            // Success hands back the staged facts unchanged, with the version text as the bundle
            // had it.
            EXPECT_EQ(*result, *c.staged);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.failure);
        EXPECT_EQ(result.error().description(), c.text);
    }
}

}  // namespace
}  // namespace norv
