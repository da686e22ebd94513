// Digests recorded while files were written or sealed: used for a file only while it is
// unchanged, so that a check need not read it, and never for a file changed since.
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "adapters/linux/codesign/CodeSealValidator.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "adapters/linux/codesign/RecordedDigests.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestSigningIdentities.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Shared with givenTime, which is handed over as a plain function and has no state of its own. A
// test has to set it before it calls settle().
timespec settlingTime{};
timespec givenTime() { return settlingTime; }

// Uses lstat, so a symbolic link would be described itself and not the file it points to.
struct stat statusOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

TEST(RecordedDigests, TrustsADigestOnlyOnceSettledAndOnlyForTheUnchangedFileChangedBeforeTheSettling) {
    TemporaryFolder folder;
    const auto file = folder.write("file", "content");
    const auto status = statusOf(file);
    // Later than the change time whatever its nanoseconds are: a change at 100.7 s gives 101.0 s.
    const timespec afterwards{status.st_ctim.tv_sec + 1, 0};
    // This copy and the three after it differ from the recorded status in one field each, so a
    // comparison that skipped a field would fail exactly one case.
    struct stat resized = status;
    resized.st_size += 1;
    struct stat otherInode = status;
    otherInode.st_ino += 1;
    struct stat touched = status;
    touched.st_mtim.tv_sec -= 1;
    struct stat changed = status;
    // The remainder keeps the nanoseconds in range: 999,999,999 wraps round to 0, which still
    // differs.
    changed.st_ctim.tv_nsec = (changed.st_ctim.tv_nsec + 1) % 1'000'000'000;
    struct Case {
        const char* name;
        bool settle;
        timespec settledAt;
        const struct stat& found;
        bool trusted;
    };
    // A file changed in the very tick of the settling is not relied on, since a second write in
    // that tick could leave the same change time behind.
    const std::vector<Case> cases{
        {"not settled", false, afterwards, status, false},
        {"unchanged", true, afterwards, status, true},
        {"changed in the settling tick", true, status.st_ctim, status, false},
        {"another size", true, afterwards, resized, false},
        {"another inode", true, afterwards, otherInode, false},
        {"another modification time", true, afterwards, touched, false},
        {"another change time", true, afterwards, changed, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new object for each case, so that no record or settling carries over from the one
        // before.
        RecordedDigests digests(givenTime);
        const std::string digest(64, 'a');
        digests.record(status, digest);
        settlingTime = test.settledAt;
        if (test.settle) digests.settle();
        EXPECT_EQ(digests.digestOf(test.found), test.trusted ? std::optional<std::string>(digest) : std::nullopt);
    }
}

class RecordedDigestsCheck : public ::testing::Test {
protected:
    void SetUp() override {
        app.resource("data.bin", "original content");
        ASSERT_TRUE(CodeSealer::seal(app.path(), "com.brenhold.norv", nullptr, 1).has_value());
    }
    // Gives no value when the bundle validates, and otherwise the description of the failure.
    std::optional<std::string> failure(const RecordedDigests& digests) const {
        const auto checked = CodeSealValidator(2, &digests).validate(BundleFolder::open(app.path()).value(), true);
        if (checked) return std::nullopt;
        return checked.error().description;
    }

    // The order of these members matters: app is laid out inside folder, and data is a path inside
    // app.
    TemporaryFolder folder;
    TestBundleBuilder app{folder / "NORV.app", "com.brenhold.norv"};
    fs::path data = app / "Contents/Resources/data.bin";
};

TEST_F(RecordedDigestsCheck, UsesTheDigestOfAnUnchangedFileAndReadsAReplacedOne) {
    // A time in the year 2096, later than the change time of a file written by this test, so the
    // record counts once settled.
    settlingTime = timespec{4'000'000'000, 0};
    RecordedDigests digests(givenTime);
    digests.record(statusOf(data), std::string(64, '0'));  // not the file's: only trusting it fails
    digests.settle();
    EXPECT_EQ(failure(digests), "Contents/Resources/data.bin was modified after sealing");

    // The copy has the same bytes but another inode, so the false digest no longer applies. The
    // file is read again and matches its seal.
    fs::copy_file(data, folder / "copy");
    fs::rename(folder / "copy", data);
    EXPECT_EQ(failure(digests), std::nullopt);
}

TEST_F(RecordedDigestsCheck, AStapleReusesTheSealsDigestsButNotForAFileChangedSince) {
    const auto& identities = TestSigningIdentities::shared();
    const auto notary = CodeSigningIdentity::load(identities.notary.key, identities.notary.certificates).value();
    RecordedDigests digests;
    ASSERT_TRUE(CodeSealer::seal(app.path(), "com.brenhold.norv", nullptr, 1, &digests).has_value());
    ASSERT_TRUE(CodeSealer::staple(app.path(), notary, 1, &digests).has_value());

    // Taken before the write, because the old modification time is needed to put it back
    // afterwards.
    const auto before = statusOf(data);
    // Opening with in as well keeps the file from being truncated. "tampered" replaces the 8 bytes
    // of "original", so the size stays at 16 bytes and the inode stays the same. The temporary
    // stream closes at the end of this statement, before the times are set.
    std::ofstream(data, std::ios::binary | std::ios::in) << "tampered";
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Restores the access and modification times. The change time cannot be set this way and moves
    // on, so it alone tells that the file was touched.
    ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
    const auto stapled = CodeSealer::staple(app.path(), notary, 1, &digests);
    ASSERT_FALSE(stapled.has_value());
    EXPECT_EQ(stapled.error(), "the seal does not hold: Contents/Resources/data.bin was modified after sealing");
}

}  // namespace
}  // namespace norv
