// Moving bundles between file systems: a full disk mid-copy gives the system's reason and leaves
// nothing at the target. The small disk is a tmpfs mounted in a mount namespace of a child
// process, so it vanishes with the child and nothing outside the test sees it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/ChildProcessText.h"
#include "support/TemporaryFolder.h"
#include "updater/FileOperations.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Runs `work` in a child with a 64 KiB tmpfs at `mountPoint`; its text comes back through a pipe.
// None when this system lets no process mount one.
std::optional<std::string> onSmallDisk(const fs::path& mountPoint, const std::function<std::string()>& work) {
    return textFromChild(
        [&] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") == 0;
        },
        work);
}

TEST(FileOperationsTest, AFullDiskDuringAMoveBetweenFileSystemsGivesTheSystemsReasonAndLeavesNothing) {
    TemporaryFolder folder;
    const fs::path app = folder / "staging/NORV.app";
    folder.write("staging/NORV.app/Contents/Info.plist", "plist");
    std::ofstream(app / "Contents/large", std::ios::binary) << std::string(1 << 20, 'x');
    const fs::path small = folder / "small";
    fs::create_directory(small);

    const auto outcome = onSmallDisk(small, [&] {
        auto moved = FileOperations::moveItem(app, small / "NORV.app");
        std::string text = moved ? "moved" : moved.error().localizedDescription;
        for (const auto& entry : fs::directory_iterator(small)) text += "\nleft behind: " + entry.path().filename().string();
        return text;
    });
    if (!outcome) GTEST_SKIP() << "no tmpfs can be mounted here";

    EXPECT_EQ(*outcome, "No space left on device (" + app.string() + " -> " + (small / "NORV.app").string() + ")");
    EXPECT_EQ(fs::file_size(app / "Contents/large"), 1u << 20);
}

}  // namespace
}  // namespace norv
