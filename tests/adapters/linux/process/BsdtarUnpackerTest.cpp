// Unpacking zip archives with bsdtar: what is kept, what is refused, and how failures read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "adapters/linux/process/BsdtarUnpacker.h"
#include "support/TemporaryFolder.h"
#include "support/TestArchive.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

class BsdtarUnpackerTest : public ::testing::Test {
protected:
    ArchiveUnpacker::Outcome unpack() {
        fs::create_directories(into);
        auto outcome = unpacker.unpack(archive, into);
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(ArchiveUnpacker::Outcome{-1, {}});
    }
    // Uses lstat, so a symbolic link reports its own mode and not its target's. The mask 07777
    // keeps the set-id and sticky bits along with the permissions, so a leftover set-id bit shows
    // up in a comparison.
    static mode_t mode(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path archive = folder / "update.zip";
    fs::path into = folder / "staging/unpacked";
    BsdtarUnpacker unpacker;
};

TEST_F(BsdtarUnpackerTest, KeepsFoldersSymbolicLinksAndPermissions) {
    folder.write("source/NORV.app/Contents/MacOS/NORV", "#!/bin/sh\n");
    folder.write("source/NORV.app/Contents/Resources/a.txt", "a");
    folder.write("source/NORV.app/Contents/Private/key", "k");
    fs::permissions(source / "NORV.app/Contents/MacOS/NORV", fs::perms(0755));
    fs::permissions(source / "NORV.app/Contents/Private", fs::perms(0700));
    fs::permissions(source / "NORV.app/Contents/Private/key", fs::perms(0600));
    // The target does not exist, so the link can only come through if it is stored and restored as
    // a link and never followed.
    fs::create_directory_symlink("Versions/Current", source / "NORV.app/Contents/Current");
    TestArchive::zip(archive, source, {"NORV.app"});

    const auto outcome = unpack();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.errorOutput.empty());
    const fs::path app = into / "NORV.app";
    EXPECT_EQ(mode(app / "Contents/MacOS/NORV"), 0755u);
    EXPECT_EQ(mode(app / "Contents/Resources/a.txt"), 0644u);
    EXPECT_EQ(mode(app / "Contents/Private"), 0700u);
    EXPECT_EQ(mode(app / "Contents/Private/key"), 0600u);
    ASSERT_TRUE(fs::is_symlink(app / "Contents/Current"));
    EXPECT_EQ(fs::read_symlink(app / "Contents/Current"), "Versions/Current");
}

// The expected modes are the archived ones with the set-id bits and write for group and others
// removed, that is, mode & 0755. So 04755 and 02775 become 0755, 0666 becomes 0644, 0777 becomes
// 0755 and 02770 becomes 0750.
TEST_F(BsdtarUnpackerTest, TakesNoWriteForOthersNorSetIdBitsFromTheArchiveWhateverTheUmask) {
    folder.write("source/NORV.app/Contents/MacOS/NORV", "#!/bin/sh\n");
    folder.write("source/NORV.app/Contents/MacOS/helper", "#!/bin/sh\n");
    folder.write("source/NORV.app/Contents/Resources/shared.txt", "anyone may change me");
    fs::permissions(source / "NORV.app/Contents/MacOS/NORV", fs::perms(04755));
    fs::permissions(source / "NORV.app/Contents/MacOS/helper", fs::perms(02775));
    fs::permissions(source / "NORV.app/Contents/Resources/shared.txt", fs::perms(0666));
    fs::permissions(source / "NORV.app/Contents/Resources", fs::perms(0777));
    fs::permissions(source / "NORV.app/Contents", fs::perms(02770));
    TestArchive::zip(archive, source, {"NORV.app"});

    // With a umask of 0 the process masks nothing, so any bit that disappears was removed by the
    // unpacker. The umask belongs to the whole process, so it is put back right after the unpack.
    const mode_t earlier = ::umask(0);
    const auto outcome = unpack();
    ::umask(earlier);

    EXPECT_EQ(outcome.status, 0);
    const fs::path app = into / "NORV.app";
    EXPECT_EQ(mode(app / "Contents/MacOS/NORV"), 0755u);
    EXPECT_EQ(mode(app / "Contents/MacOS/helper"), 0755u);
    EXPECT_EQ(mode(app / "Contents/Resources/shared.txt"), 0644u);
    EXPECT_EQ(mode(app / "Contents/Resources"), 0755u);
    EXPECT_EQ(mode(app / "Contents"), 0750u);
}

// The substitutions rename two harmless files as they are archived. One becomes ../escaped, which
// from the target folder would land in staging; the other becomes a path through
// NORV.app/Contents/link, which points to the outside folder.
TEST_F(BsdtarUnpackerTest, RefusesEntriesThatWouldLandOutside) {
    folder.write("source/NORV.app/Contents/Info.plist", "plist");
    folder.write("source/escaped", "through ..");
    folder.write("source/through-link", "through a link");
    fs::create_directory_symlink(folder / "outside", source / "NORV.app/Contents/link");
    fs::create_directory(folder / "outside");
    TestArchive::zip(archive, source, {"NORV.app", "escaped", "through-link"},
                     {",^escaped$,../escaped,", ",^through-link$,NORV.app/Contents/link/planted,"});

    const auto outcome = unpack();

    // The refusals make the status nonzero, yet they do not stop the run: the ordinary Info.plist
    // below is still unpacked. A caller must judge by the status, not by whether files appeared.
    EXPECT_NE(outcome.status, 0);
    EXPECT_FALSE(fs::exists(folder / "staging/escaped"));
    EXPECT_FALSE(fs::exists(folder / "outside/planted"));
    EXPECT_TRUE(fs::exists(into / "NORV.app/Contents/Info.plist"));
    const std::string errors = toString(outcome.errorOutput);
    EXPECT_NE(errors.find("Path contains '..'"), std::string::npos) << errors;
}

TEST_F(BsdtarUnpackerTest, ACorruptArchiveGivesTheToolsStatusAndMessage) {
    // Starts with the signature of a zip entry but ends before its header is complete. The space
    // also ends the \x04 escape, which would otherwise take in any hex digits that follow.
    folder.write("update.zip", "PK\x03\x04 truncated");
    const auto outcome = unpack();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(toString(outcome.errorOutput), "bsdtar: Truncated ZIP file header\nbsdtar: Error exit delayed from previous errors.\n");
}

// A tool that ran and failed is an outcome with a status, while one that never started is an error
// carrying the system's code and the path. The unpacker is called directly because the fixture's
// helper expects an outcome.
TEST_F(BsdtarUnpackerTest, AToolThatCannotStartIsAnError) {
    BsdtarUnpacker missing("/nonexistent/bsdtar");
    const auto outcome = missing.unpack(archive, into);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), (PlatformError{"NSPOSIXErrorDomain", ENOENT, "No such file or directory (/nonexistent/bsdtar)"}));
}

}  // namespace
}  // namespace norv
