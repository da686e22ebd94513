/*
 * Checks how a downloaded file is compared with what the feed announced. Verification measures the
 * size first and only then compares a SHA-512 digest, taken either from reading the file or from a
 * digest recorded when it was written. Each failure has its own kind and message, and the tests
 * use real files, folders and links to provoke them. The recorded digest may replace reading only
 * while the file is provably the same one, unchanged.
 */
#include "update_core/UpdateVerifier.h"

#include <filesystem>
#include <functional>
#include <optional>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/Digest.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

// The first term repeats every 256 bytes, and i / 4096 shifts it by one for each block: byte 0 is
// 0 and byte 4096 is 1. Neighbouring blocks therefore differ, and hashing them in the wrong order
// would change the digest.
std::string contentOf(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return content;
}

// The size is passed separately from the content so that a test can announce a wrong one.
UpdateInfo infoFor(std::string_view content, std::int64_t size) {
    return UpdateInfo(*UpdateVersion::parse("2.0.8"), "NORV-2.0.8-arm64-mac.zip", Sha512::hash(asBytes(content)), size,
                      std::nullopt);
}

class UpdateVerifierTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so no files carry over between tests.
    TemporaryFolder folder;
};

TEST_F(UpdateVerifierTest, AcceptsTheAnnouncedFile) {
    // Longer than one chunk, so the digest has to be carried across a boundary.
    const std::string content = contentOf(UpdateVerifier::chunkBytes + 12345);
    const auto path = folder.write("update.zip", content);
    EXPECT_TRUE(UpdateVerifier::verify(path, infoFor(content, static_cast<std::int64_t>(content.size()))).has_value());
}

TEST_F(UpdateVerifierTest, WrongSizeFailsBeforeHashing) {
    // One byte short of the announced 1048576.
    const std::string content = contentOf(1048575);
    const auto result = UpdateVerifier::verify(folder.write("update.zip", content), infoFor(content, 1048576));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpdateVerifier::Failure::size(1048575, 1048576));
    EXPECT_EQ(result.error().description(), "the download is 1048575 bytes, the feed says 1048576");

    // A folder cannot be hashed: of the right size it fails as unreadable, of another size it
    // must fail on the size alone.
    struct stat attributes {};
    // The size of a folder depends on the file system, so it is measured here instead of assumed.
    ASSERT_EQ(::lstat(folder.path().c_str(), &attributes), 0);
    const auto folderSize = static_cast<std::int64_t>(attributes.st_size);
    // The size matches, so verification goes on to read the folder, and that is what fails.
    const auto sameSize = UpdateVerifier::verify(folder.path(), infoFor(content, folderSize));
    ASSERT_FALSE(sameSize.has_value());
    EXPECT_EQ(sameSize.error(), UpdateVerifier::Failure::unreadable("Is a directory"));
    // One byte more is announced. A size failure instead of the unreadable one shows that no
    // reading was tried.
    const auto otherSize = UpdateVerifier::verify(folder.path(), infoFor(content, folderSize + 1));
    ASSERT_FALSE(otherSize.has_value());
    EXPECT_EQ(otherSize.error(), UpdateVerifier::Failure::size(folderSize, folderSize + 1));
}

TEST_F(UpdateVerifierTest, OneChangedByteFailsTheChecksum) {
    // The content is two chunks long and the change falls into the second, so hashing only the
    // first chunk would miss it. The info is made before the change and keeps the original digest.
    std::string content = contentOf(2 * UpdateVerifier::chunkBytes);
    const UpdateInfo info = infoFor(content, static_cast<std::int64_t>(content.size()));
    content[UpdateVerifier::chunkBytes + 7] ^= 0x01;
    const auto result = UpdateVerifier::verify(folder.write("update.zip", content), info);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UpdateVerifier::Failure::checksum());
    EXPECT_EQ(result.error().description(), "the download's SHA-512 does not match the feed");
}

// A missing file counts as unreadable, not as a file of the wrong size.
TEST_F(UpdateVerifierTest, MissingFileGivesTheSystemsMessage) {
    const std::string content = contentOf(100);
    const auto missing = UpdateVerifier::verify(folder / "gone.zip", infoFor(content, 100));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), UpdateVerifier::Failure::unreadable("No such file or directory"));
    EXPECT_EQ(missing.error().description(), "the download could not be read: No such file or directory");
}

// Reading a file's size needs no permission on the file itself, and the announced size is right,
// so the failure comes from opening it.
TEST_F(UpdateVerifierTest, FileThatCannotBeOpenedGivesTheSystemsMessage) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const std::string content = contentOf(100);
    const auto path = folder.write("locked.zip", content);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const auto locked = UpdateVerifier::verify(path, infoFor(content, 100));
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().description(), "the download could not be read: Permission denied");
}

TEST_F(UpdateVerifierTest, DigestIsTheWholeFileAcrossChunkBoundaries) {
    const std::size_t chunk = UpdateVerifier::chunkBytes;
    // The sizes lie at and on both sides of a chunk boundary, where a reading loop could drop or
    // repeat bytes. Size 0 must give the digest of empty input.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk}) {
        SCOPED_TRACE(size);
        const std::string content = contentOf(size);
        const auto digest = UpdateVerifier::sha512(folder.write("file", content));
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(*digest, Sha512::hash(asBytes(content)));
    }
    // A directory opens but cannot be read.
    const auto directory = UpdateVerifier::sha512(folder.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().localizedDescription, "Is a directory");
}

// The target has the announced size and content, so following the link would succeed.
TEST_F(UpdateVerifierTest, SymbolicLinkIsMeasuredItselfNotItsTarget) {
    const std::string content = contentOf(4096);
    const auto target = folder.write("real.zip", content);
    std::filesystem::create_symlink(target, folder / "link.zip");
    const auto result = UpdateVerifier::verify(folder / "link.zip", infoFor(content, 4096));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), UpdateVerifier::Failure::Kind::size);
    // The size of a symbolic link is the length of the path stored in it, which is what the
    // failure reports instead of 4096.
    EXPECT_EQ(result.error().actual(), static_cast<std::int64_t>(target.string().size()));
}

// The file on disk differs from the announced one, while the written digest claims the
// announced digest: the verifier succeeds exactly when it takes the digest instead of reading.
TEST_F(UpdateVerifierTest, TheWrittenDigestStandsInOnlyForTheSameFileWithNothingWrittenSince) {
    const std::string announced = contentOf(UpdateVerifier::chunkBytes + 7);
    std::string onDisk = announced;
    // Flips one bit and leaves the size alone, so the size check passes and only the digest can
    // tell the two apart.
    onDisk[100] ^= 1;
    const auto size = static_cast<std::int64_t>(announced.size());
    const UpdateInfo info = infoFor(announced, size);
    // Uses EXPECT because ASSERT returns without a value, which a lambda returning a status cannot
    // do.
    const auto statusOf = [](const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status;
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> afterWriting;
        std::optional<UpdateVerifier::Failure> failure;  // none: the written digest was taken
    };
    // The cases separate what keeps the written digest valid from what ends it. Extending the file
    // to 1 << 21, that is 2097152 bytes, must fail on size, which shows that a written digest does
    // not skip the size check.
    const Case cases[] = {
        {"the file as written", [](const std::filesystem::path&) {}, std::nullopt},
        {"moved by a rename",
         [](const std::filesystem::path& path) {
             // Renaming there and back keeps the same file and its modification time, so neither
             // the move nor a new name may invalidate the digest.
             std::filesystem::rename(path, path.string() + ".moved");
             std::filesystem::rename(path.string() + ".moved", path);
         },
         std::nullopt},
        {"replaced by a copy",
         [](const std::filesystem::path& path) {
             // The copy has the same bytes and size under the same path but is a different file,
             // so it has to be read, and reading finds the mismatch.
             std::filesystem::copy_file(path, path.string() + ".copy");
             std::filesystem::rename(path.string() + ".copy", path);
         },
         UpdateVerifier::Failure::checksum()},
        {"written to since, same size",
         [&](const std::filesystem::path& path) {
             const int descriptor = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(descriptor, "x", 1, 0), 1);
             // A clock tick later, whatever the file system's timestamp granularity.
             struct stat status = statusOf(path);
             // The first entry is the access time, kept as it is; the second moves the
             // modification time one second ahead. Without this a quick write could leave the time
             // unchanged and the change unseen.
             const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
             ASSERT_EQ(::futimens(descriptor, times), 0);
             ::close(descriptor);
         },
         UpdateVerifier::Failure::checksum()},
        {"extended since", [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 1 << 21); },
         UpdateVerifier::Failure::size(1 << 21, size)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly written file, since the one before may have replaced or
        // resized it.
        const auto path = folder.write("update.zip", onDisk);
        // The status must be taken before afterWriting runs, because it is the state that later
        // changes are measured against.
        const WrittenFileDigest written = WrittenFileDigest::of(statusOf(path), info.sha512);
        c.afterWriting(path);
        const auto result = UpdateVerifier::verify(path, info, written);
        if (c.failure) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.failure);
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
    // Without a written digest the file is read, as always.
    const auto path = folder.write("update.zip", onDisk);
    // Also confirms that the successful cases above depended on the written digest: the same bytes
    // fail once they are read.
    EXPECT_EQ(UpdateVerifier::verify(path, info).error(), UpdateVerifier::Failure::checksum());
}

// Checks only the answers, not the timing. A difference in the first or last byte counts, and a
// shorter sequence is unequal even when it is a prefix, whichever side it is on.
TEST(UpdateVerifierComparisonTest, ConstantTimeEqual) {
    const Bytes a{1, 2, 3, 4};
    EXPECT_TRUE(UpdateVerifier::constantTimeEqual(a, Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(UpdateVerifier::constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_FALSE(UpdateVerifier::constantTimeEqual(a, Bytes{1, 2, 3, 5}));
    EXPECT_FALSE(UpdateVerifier::constantTimeEqual(a, Bytes{0, 2, 3, 4}));
    EXPECT_FALSE(UpdateVerifier::constantTimeEqual(a, Bytes{1, 2, 3}));
    EXPECT_FALSE(UpdateVerifier::constantTimeEqual(Bytes{1, 2, 3}, a));
}

}  // namespace
}  // namespace norv
