/*
 * Checks how SDKFiles stores, reads and removes files below an app group's container folder,
 * working on real files. Each test has its own FakeFolders, which tells SDKFiles where the
 * container lies or that there is none, and passes it along with a path relative to that folder.
 * What was written is checked both through SDKFiles::read and by looking at the disk directly.
 * Failures come back as error values, so the tests compare domain and code and expect no
 * exceptions.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>

#include "support/FakeFolders.h"
#include "tunnel/SDKFiles.h"

namespace norv {
namespace {

constexpr std::string_view group = "Q7M2KX9WRD.com.brenhold.norv";

class SDKFileStoreTest : public ::testing::Test {
protected:
    // Dereferences the lookup unchecked, so call it only while the group container is available;
    // the test that switches containers off does without it.
    std::filesystem::path containerFolder() const { return *folders.groupContainer(group); }

    FakeFolders folders;
};

// The returned size, not a terminator, sets the string's length. getxattr fails if the attribute
// is absent or its value exceeds the 16 bytes, and both read as "unmarked".
std::string backupMark(const std::filesystem::path& file) {
    char value[16] = {};
    const ssize_t size = ::getxattr(file.c_str(), "user.xdg.robots.backup", value, sizeof value);
    return size < 0 ? "unmarked" : std::string(value, static_cast<std::size_t>(size));
}

TEST_F(SDKFileStoreTest, WriteCreatesTheFoldersAndMarksTheFileExcludedFromBackups) {
    // The folder must be absent at first, or the write below would not show that it creates the
    // whole path.
    ASSERT_FALSE(std::filesystem::exists(containerFolder()));
    auto written = SDKFiles::write(folders, asBytes("first"), SDKFiles::xrayPath, group);
    ASSERT_TRUE(written) << written.error().localizedDescription;

    const std::filesystem::path file = containerFolder() / SDKFiles::xrayPath;
    EXPECT_EQ(backupMark(file), "false");
    auto read = SDKFiles::read(folders, SDKFiles::xrayPath, group);
    ASSERT_TRUE(read);
    EXPECT_EQ(toString(*read), "first");
}

TEST_F(SDKFileStoreTest, WriteReplacesTheFileWholeAndLeavesNothingBeside) {
    // The first content is the longer one, so overwriting it in place without truncation would
    // leave a tail behind "second".
    ASSERT_TRUE(SDKFiles::write(folders, asBytes("a much longer first content"), SDKFiles::wireGuardPath, group));
    ASSERT_TRUE(SDKFiles::write(folders, asBytes("second"), SDKFiles::wireGuardPath, group));
    EXPECT_EQ(toString(*SDKFiles::read(folders, SDKFiles::wireGuardPath, group)), "second");

    const std::filesystem::path folder = (containerFolder() / SDKFiles::wireGuardPath).parent_path();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // The exact listing also rules out a leftover temporary file.
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});

    ASSERT_TRUE(SDKFiles::write(folders, {}, SDKFiles::wireGuardPath, group));
    // An empty file reads as empty Bytes, which is a success and differs from the error for a
    // missing file.
    EXPECT_EQ(SDKFiles::read(folders, SDKFiles::wireGuardPath, group), Bytes{});
}

TEST_F(SDKFileStoreTest, PathsStayInsideTheContainer) {
    // Joining a path with a leading slash through std::filesystem would discard the container, so
    // the slash must not count as a root.
    ASSERT_TRUE(SDKFiles::write(folders, asBytes("x"), "/inside/file.json", group));
    EXPECT_TRUE(std::filesystem::exists(containerFolder() / "inside" / "file.json"));
    EXPECT_EQ(toString(*SDKFiles::read(folders, "inside/file.json", group)), "x");
}

TEST_F(SDKFileStoreTest, FailuresAreThePlatformsErrorsOfTheStep) {
    auto missing = SDKFiles::read(folders, SDKFiles::xrayPath, group);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_FALSE(missing.error().localizedDescription.empty());

    // A file where a folder has to go.
    ASSERT_TRUE(SDKFiles::write(folders, asBytes("x"), "Library", group));
    // The file "Library" now occupies the first folder of xrayPath, so creating the folders has to
    // fail.
    auto blocked = SDKFiles::write(folders, asBytes("y"), SDKFiles::xrayPath, group);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().domain, "NSPOSIXErrorDomain");
    EXPECT_NE(blocked.error().code, 0);

    // A folder where the file has to go.
    std::filesystem::create_directories(containerFolder() / "folder");
    auto overFolder = SDKFiles::write(folders, asBytes("y"), "folder", group);
    ASSERT_FALSE(overFolder);
    EXPECT_EQ(overFolder.error().code, EISDIR);
    auto readFolder = SDKFiles::read(folders, "folder", group);
    ASSERT_FALSE(readFolder);
    EXPECT_EQ(readFolder.error().code, EISDIR);
}

TEST_F(SDKFileStoreTest, WithoutAContainerReadAndWriteFailWithFileNotFound) {
    folders.setGroupContainersAvailable(false);
    auto container = SDKFiles::container(folders, group);
    ASSERT_FALSE(container);
    EXPECT_EQ(container.error().code, ENOENT);
    auto written = SDKFiles::write(folders, asBytes("x"), SDKFiles::xrayPath, group);
    ASSERT_FALSE(written);
    // The container's own error is passed on unchanged.
    EXPECT_EQ(written.error(), container.error());
    auto read = SDKFiles::read(folders, SDKFiles::xrayPath, group);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), container.error());
    SDKFiles::remove(folders, SDKFiles::xrayPath, group);
}

TEST_F(SDKFileStoreTest, RemoveTakesTheFileAwayAndIgnoresAMissingOne) {
    ASSERT_TRUE(SDKFiles::write(folders, asBytes("x"), SDKFiles::xrayPath, group));
    SDKFiles::remove(folders, SDKFiles::xrayPath, group);
    EXPECT_FALSE(std::filesystem::exists(containerFolder() / SDKFiles::xrayPath));
    SDKFiles::remove(folders, SDKFiles::xrayPath, group);
    SDKFiles::remove(folders, "never/written.json", group);
    EXPECT_FALSE(SDKFiles::read(folders, SDKFiles::xrayPath, group));
}

}  // namespace
}  // namespace norv
