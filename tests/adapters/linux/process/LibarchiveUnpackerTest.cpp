// Unpacking in this process with libarchive: the refusals bsdtar gives, the mode rule, owners,
// the digests recorded as files are written, and a bundle changed after the unpack failing its seal.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>

#include <fcntl.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapters/linux/codesign/CodeSealValidator.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/process/LibarchiveUnpacker.h"
#include "foundation/Digest.h"
#include "support/TemporaryFolder.h"
#include "support/TestArchive.h"
#include "support/TestBundleBuilder.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// A clock far ahead of every file time, so that every recorded digest counts as settled.
timespec farFuture() { return timespec{4'000'000'000, 0}; }

// A tar archive of hand-made entries, holding what no folder could: "..", absolute names, hard
// links to anywhere, owners of anyone.
class CraftedTar {
public:
    // An entry left at its defaults is an empty regular file owned by number 0. What link means
    // hangs on the other fields: write() takes it as a hard link's source when hardLink is set, as
    // a symbolic link's target when the type is AE_IFLNK, and ignores it otherwise.
    struct Entry {
        std::string path;
        mode_t type = AE_IFREG;
        std::string content;  // a regular file's bytes
        std::string link;     // a symbolic link's target or a hard link's source
        // A hard link has no file type of its own in libarchive, so the type stays AE_IFREG and
        // this flag alone sets such an entry apart from an ordinary file.
        bool hardLink = false;
        la_int64_t owner = 0;
    };
    static Entry file(std::string path, std::string content, la_int64_t owner = 0) {
        return {std::move(path), AE_IFREG, std::move(content), "", false, owner};
    }
    static Entry folder(std::string path) { return {std::move(path), AE_IFDIR, "", "", false, 0}; }
    static Entry symlink(std::string path, std::string target) {
        return {std::move(path), AE_IFLNK, "", std::move(target), false, 0};
    }
    // The content stays empty, so write() gives the entry size 0 and sends a header with no data
    // after it.
    static Entry hardLinkTo(std::string path, std::string source, la_int64_t owner = 0) {
        return {std::move(path), AE_IFREG, "", std::move(source), true, owner};
    }

    // Entries go out in the order given, and the tests rely on it: a link must come before an
    // entry that passes through it, and a hard link's source before the link. The function returns
    // void because ASSERT_EQ needs that; a failed assertion leaves this function only, and the
    // calling test goes on.
    static void write(const fs::path& file, const std::vector<Entry>& entries) {
        archive* out = archive_write_new();
        archive_write_set_format_pax_restricted(out);
        ASSERT_EQ(archive_write_open_filename(out, file.c_str()), ARCHIVE_OK);
        for (const auto& item : entries) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, item.path.c_str());
            archive_entry_set_filetype(entry, item.type);
            archive_entry_set_perm(entry, item.type == AE_IFDIR ? 0755 : 0644);
            // One number serves as both user and group, so a single owner value tests both.
            archive_entry_set_uid(entry, item.owner);
            archive_entry_set_gid(entry, item.owner);
            if (item.hardLink) {
                archive_entry_set_hardlink(entry, item.link.c_str());
            } else if (item.type == AE_IFLNK) {
                archive_entry_set_symlink(entry, item.link.c_str());
            }
            // The size has to be known before the header is written, since a tar header stands
            // ahead of its data. Folders and links have empty content and so get 0.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
            if (!item.content.empty()) archive_write_data(out, item.content.data(), item.content.size());
            archive_entry_free(entry);
        }
        // Closing writes the end of the archive and closes the file, so a test can unpack it as
        // soon as write() returns.
        archive_write_close(out);
        archive_write_free(out);
    }
};

// A zip archive of stored entries made byte by byte, so that an entry's name can be flagged as
// UTF-8 (general-purpose bit 11, as zips made on the other platform are) and hold any bytes.
class CraftedZip {
public:
    struct Entry {
        std::string name;
        std::string content;
        // This sets the flag only. The name is written as it stands and not checked, which lets a
        // test flag bytes that are not UTF-8.
        bool utf8 = true;
        std::optional<std::uint32_t> declaredSize = std::nullopt;  // the uncompressed size the headers give, if not the content's
    };

    // Builds the local part and the central directory side by side in one pass, then joins them
    // with the end record. Nothing is compressed, so the content is copied as it is. The sizes,
    // offsets and entry count are cut to the 32 and 16 bits of the plain zip fields, so this suits
    // small archives only.
    static void write(const fs::path& file, const std::vector<Entry>& entries) {
        std::string local;
        std::string central;
        for (const auto& entry : entries) {
            const std::uint32_t crc = crc32(entry.content);
            const auto size = static_cast<std::uint32_t>(entry.content.size());
            // Only the uncompressed size can be made false. The compressed size stays the true
            // one, so a reader still finds where the data ends and the next entry begins.
            const std::uint32_t declared = entry.declaredSize.value_or(size);
            const std::uint16_t flags = entry.utf8 ? 0x0800 : 0;
            // Taken before this entry is appended, so it points at the entry's own local header.
            // After a first entry "NORV.app/short" holding "contents", the next offset is 30
            // header bytes + 14 for the name + 8 for the data = 52.
            const auto offset = static_cast<std::uint32_t>(local.size());
            put32(local, 0x04034b50), put16(local, 20), put16(local, flags), put16(local, 0), put16(local, 0);
            // The date 0x21 is month 1 shifted left by five bits plus day 1, in year 0 of the DOS
            // calendar: 1 January 1980. A zero here would name no valid day.
            put16(local, 0x21), put32(local, crc), put32(local, size), put32(local, declared);
            put16(local, static_cast<std::uint16_t>(entry.name.size())), put16(local, 0);
            local += entry.name + entry.content;
            // The high byte 3 of 0x031E says that the entry was made on Unix, which is what makes
            // readers take the upper half of the external attributes below as a file mode.
            put32(central, 0x02014b50), put16(central, 0x031E), put16(central, 20), put16(central, flags);
            put16(central, 0), put16(central, 0), put16(central, 0x21), put32(central, crc), put32(central, size);
            put32(central, declared), put16(central, static_cast<std::uint16_t>(entry.name.size())), put16(central, 0);
            // The mode goes in the upper 16 bits: S_IFREG with 0644 is 0x81A4, stored as
            // 0x81A40000. The u suffix keeps the shift unsigned, as the result would not fit a
            // signed int.
            put16(central, 0), put16(central, 0), put16(central, 0), put32(central, (S_IFREG | 0644u) << 16);
            put32(central, offset);
            central += entry.name;
        }
        std::string end;
        put32(end, 0x06054b50), put16(end, 0), put16(end, 0);
        put16(end, static_cast<std::uint16_t>(entries.size())), put16(end, static_cast<std::uint16_t>(entries.size()));
        // The central directory follows the local part directly, so the length of the local part
        // is also the offset at which the directory starts.
        put32(end, static_cast<std::uint32_t>(central.size())), put32(end, static_cast<std::uint32_t>(local.size()));
        put16(end, 0);
        std::ofstream(file, std::ios::binary) << local << central << end;
    }

private:
    // Zip numbers are little-endian whatever the machine: 0x0800 becomes the bytes 00 08.
    static void put16(std::string& out, std::uint16_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
    }
    // Low half first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" that opens a local header.
    static void put32(std::string& out, std::uint32_t value) {
        put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
        put16(out, static_cast<std::uint16_t>(value >> 16));
    }
    // The usual zip checksum, worked bit by bit without a table. Subtracting the lowest bit from
    // 0u gives a mask of all ones or all zeros, so the polynomial is applied only when that bit
    // was set. Empty content gives 0.
    static std::uint32_t crc32(std::string_view bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        // Read as unsigned, because a signed char above 0x7F would spread its sign into the upper
        // bits of the checksum.
        for (const unsigned char byte : bytes) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
};

// Gives each test its own folder, digest record and unpacker. The members are initialised in the
// order they are declared: the folder must come before the paths built from it, and the digests
// before the unpacker that is given them.
class LibarchiveUnpackerTest : public ::testing::Test {
protected:
    // Makes the target folder first, since no test starts with one and one test removes it between
    // cases. If the unpacker gives an error instead of an outcome, the test is marked failed and
    // gets status -1, which matches neither the 0 nor the 1 that the tests expect.
    ArchiveUnpacker::Outcome unpack() {
        fs::create_directories(into);
        auto outcome = unpacker.unpack(archive, into);
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(ArchiveUnpacker::Outcome{-1, {}});
    }
    // Looks at the entry itself and does not follow a link. The record is zeroed first, so it
    // holds defined values even when the path does not exist.
    static struct stat statusOf(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status;
    }
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so comparing
    // with 0755 also shows that a set-user-ID bit is gone.
    static mode_t mode(const fs::path& path) { return statusOf(path).st_mode & 07777; }
    static std::string sha256Of(std::string_view content) { return hexLowercase(Sha256::hash(asBytes(content))); }

    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path archive = folder / "update.zip";
    // Two levels deep, so that an entry climbing out by ".." still lands within the temporary
    // folder, where a test can look for it.
    fs::path into = folder / "staging/unpacked";
    RecordedDigests digests{farFuture};
    LibarchiveUnpacker unpacker{digests, 2};
};

TEST_F(LibarchiveUnpackerTest, KeepsFoldersLinksAndPermissionsButNotTheForbiddenModesAndRecordsEachDigest) {
    const std::string large(3 << 20, 'x');  // more than one read of a hashing worker
    folder.write("source/NORV.app/Contents/MacOS/NORV", "#!/bin/sh\n");
    folder.write("source/NORV.app/Contents/Resources/large.bin", large);
    folder.write("source/NORV.app/Contents/Resources/shared.txt", "anyone may change me");
    folder.write("source/NORV.app/Contents/Resources/empty", "");
    folder.write("source/NORV.app/Contents/Private/key", "k");
    // Set once the files are written, and by a call the umask does not affect. The modes to expect
    // after the unpack are 04755 to 0755, 0666 to 0644, 0777 to 0755 and 02700 to 0700, with 0600
    // left as it is: the special bits and writing by group and others go, the rest stays.
    fs::permissions(source / "NORV.app/Contents/MacOS/NORV", fs::perms(04755));
    fs::permissions(source / "NORV.app/Contents/Resources/shared.txt", fs::perms(0666));
    fs::permissions(source / "NORV.app/Contents/Resources", fs::perms(0777));
    fs::permissions(source / "NORV.app/Contents/Private", fs::perms(02700));
    fs::permissions(source / "NORV.app/Contents/Private/key", fs::perms(0600));
    // The target does not exist in the bundle, so the link dangles. It has to survive as a link
    // with its text unchanged, which the checks below read without following it.
    fs::create_directory_symlink("Versions/Current", source / "NORV.app/Contents/Current");
    TestArchive::zip(archive, source, {"NORV.app"});
    const fs::path workingFolder = fs::current_path();

    // With the usual umask the system itself would strip the write bits of group and others, and
    // the mode checks would pass even if the unpacker did nothing. The umask belongs to the whole
    // process, so it is put back straight after.
    const mode_t earlier = ::umask(0);
    const auto outcome = unpack();
    ::umask(earlier);

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(toString(outcome.errorOutput), "");
    EXPECT_EQ(fs::current_path(), workingFolder);
    const fs::path app = into / "NORV.app";
    EXPECT_EQ(mode(app / "Contents/MacOS/NORV"), 0755u);
    EXPECT_EQ(mode(app / "Contents/Resources/shared.txt"), 0644u);
    EXPECT_EQ(mode(app / "Contents/Resources"), 0755u);
    EXPECT_EQ(mode(app / "Contents/Private"), 0700u);
    EXPECT_EQ(mode(app / "Contents/Private/key"), 0600u);
    ASSERT_TRUE(fs::is_symlink(app / "Contents/Current"));
    EXPECT_EQ(fs::read_symlink(app / "Contents/Current"), "Versions/Current");
    for (const auto& [relative, content] : std::vector<std::pair<std::string, std::string>>{
             {"Contents/MacOS/NORV", "#!/bin/sh\n"},
             {"Contents/Resources/large.bin", large},
             {"Contents/Resources/empty", ""},
             {"Contents/Private/key", "k"}}) {
        // The lookup is by the file's status and not its path. The empty file must have a digest
        // as well, that of no bytes, and not be missing from the record.
        EXPECT_EQ(digests.digestOf(statusOf(app / relative)), sha256Of(content)) << relative;
    }
}

TEST_F(LibarchiveUnpackerTest, RefusesEntriesThatWouldLandOutsideAndUnpacksTheRest) {
    fs::create_directories(folder / "outside");
    folder.write("outside/secret", "not for the update");
    const std::string outside = (folder / "outside").string();
    struct Case {
        const char* name;
        CraftedTar::Entry entry;
        const char* message;
        fs::path mustNotExist;
    };
    // Each entry aims at a place that could really be reached, so only a refusal keeps it from
    // working. From staging/unpacked, "../../outside/secret" climbs to the temporary folder and
    // names a file that exists, and "NORV.app/link/planted" would be written as outside/planted.
    const std::vector<Case> cases{
        {"dot-dot", CraftedTar::file("../escaped", "up"), "Path contains '..'", folder / "staging/escaped"},
        {"absolute", CraftedTar::file(outside + "/planted", "abs"), "Path is absolute", folder / "outside/planted"},
        {"through a link", CraftedTar::file("NORV.app/link/planted", "via link"), "symlink", folder / "outside/planted"},
        {"hard link out by ..", CraftedTar::hardLinkTo("NORV.app/stolen", "../../outside/secret"), "'..'",
         into / "NORV.app/stolen"},
        {"hard link out by an absolute name", CraftedTar::hardLinkTo("NORV.app/stolen", outside + "/secret"),
         "absolute", into / "NORV.app/stolen"},
    };
    archive = folder / "update.tar";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Starts each case clean: an Info.plist left by the case before would otherwise pass for
        // one unpacked now.
        fs::remove_all(folder / "staging");
        // The link comes before the tested entry, so it is in place when that entry is unpacked.
        // Info.plist comes last, to show that the unpacker went on after the refusal.
        CraftedTar::write(archive, {CraftedTar::folder("NORV.app/"), CraftedTar::symlink("NORV.app/link", outside),
                                    test.entry, CraftedTar::file("NORV.app/Info.plist", "plist")});

        const auto outcome = unpack();

        EXPECT_EQ(outcome.status, 1);
        // Asks about the name itself, so a dangling link left there would count as existing too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(test.mustNotExist)));
        EXPECT_EQ(folder.read("outside/secret"), "not for the update");
        EXPECT_EQ(folder.read("staging/unpacked/NORV.app/Info.plist"), "plist");
        const std::string errors = toString(outcome.errorOutput);
        EXPECT_NE(errors.find(test.message), std::string::npos) << errors;
        EXPECT_NE(errors.find("Error exit delayed from previous errors."), std::string::npos) << errors;
    }
}

// Zips made on the other platform flag non-ASCII names as UTF-8; they unpack to those bytes
// whatever locale the process runs in (this one keeps the C locale), and a flagged name that is
// not UTF-8 is refused as bsdtar refuses it, the other entries unpacked; unflagged names keep their bytes.
TEST_F(LibarchiveUnpackerTest, UnpacksNamesFlaggedAsUtf8AndRefusesOnesThatAreNot) {
    // A hex escape in a literal takes in every hex digit that follows it: "\xA9sum" works because
    // s is not one, while a letter from a to f would be swallowed. The byte FF occurs nowhere in
    // UTF-8. No entry is given for the folder in the second name, so the unpacker has to make it.
    CraftedZip::write(archive, {{"NORV.app/R\xC3\xA9sum\xC3\xA9.txt", "accented"},
                                {"NORV.app/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x94\x91", "key"},
                                {"NORV.app/R\xFF\xA9sum\xC3\xA9.txt", "not UTF-8"},
                                {"NORV.app/plain.txt", "plain", false},
                                {"NORV.app/caf\x82", "an unflagged name keeps its bytes", false}});

    const auto outcome = unpack();

    EXPECT_EQ(outcome.status, 1);
    // Compared whole, so a complaint about any of the other four names would fail the test as
    // well.
    EXPECT_EQ(toString(outcome.errorOutput),
              "Pathname cannot be converted from UTF-8 to current locale.\n"
              "Archive entry has empty or unreadable filename ... skipping.\n"
              "Error exit delayed from previous errors.\n");
    EXPECT_EQ(folder.read("staging/unpacked/NORV.app/R\xC3\xA9sum\xC3\xA9.txt"), "accented");
    EXPECT_EQ(folder.read("staging/unpacked/NORV.app/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x94\x91"), "key");
    EXPECT_EQ(folder.read("staging/unpacked/NORV.app/plain.txt"), "plain");
    EXPECT_EQ(folder.read("staging/unpacked/NORV.app/caf\x82"), "an unflagged name keeps its bytes");
    EXPECT_EQ(digests.digestOf(statusOf(into / "NORV.app/R\xC3\xA9sum\xC3\xA9.txt")), sha256Of("accented"));
    // Counted because the reads above cannot show whether the refused entry was written under some
    // altered name.
    std::size_t items = 0;
    for ([[maybe_unused]] const auto& item : fs::recursive_directory_iterator(into / "NORV.app")) ++items;
    EXPECT_EQ(items, 5u);  // the two flagged files, the folder between and the two unflagged files
}

// An entry whose data is not the size its headers give fails, as bsdtar fails it, and its file
// is not taken for a complete one.
TEST_F(LibarchiveUnpackerTest, AnEntryOfAnotherSizeThanItsHeadersGiveFails) {
    // The content is 8 bytes and 1u << 30 is 1073741824, the two numbers in the message expected
    // below.
    CraftedZip::write(archive, {{"NORV.app/short", "contents", false, 1u << 30}, {"NORV.app/plain.txt", "plain", false}});

    const auto outcome = unpack();

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(toString(outcome.errorOutput),
              "NORV.app/short: ZIP uncompressed data is wrong size (read 8, expected 1073741824)\n"
              "Error exit delayed from previous errors.\n");
    EXPECT_EQ(digests.digestOf(statusOf(into / "NORV.app/short")), std::nullopt);
    EXPECT_EQ(folder.read("staging/unpacked/NORV.app/plain.txt"), "plain");
}

TEST_F(LibarchiveUnpackerTest, TakesNoOwnerFromTheArchiveAndKeepsHardLinksInside) {
    archive = folder / "update.tar";
    // The source is named from the top of the archive and not from the folder of b, and stands
    // before the link so that it exists when the link is made.
    CraftedTar::write(archive, {CraftedTar::file("NORV.app/a", "shared", 4321),
                                CraftedTar::hardLinkTo("NORV.app/b", "NORV.app/a", 4321)});

    const auto outcome = unpack();

    EXPECT_EQ(outcome.status, 0) << toString(outcome.errorOutput);
    // Read once the whole unpack is over, so this status already shows the new link count and
    // status-change time that the second name gave the file.
    const auto a = statusOf(into / "NORV.app/a");
    EXPECT_EQ(a.st_uid, ::geteuid());
    EXPECT_EQ(a.st_gid, ::getegid());
    // The same inode means one file with two names, not a copy.
    EXPECT_EQ(a.st_ino, statusOf(into / "NORV.app/b").st_ino);
    // The link changed the file after its digest was taken: it must be read again.
    EXPECT_EQ(digests.digestOf(a), std::nullopt);
}

// The two failures come back differently: an archive that cannot be read gives an outcome with
// status 1 and a message, while one that cannot be found gives an error and no outcome.
TEST_F(LibarchiveUnpackerTest, ACorruptOrMissingArchiveFails) {
    // The first four bytes are enough to mark a zip, but the file's 14 bytes are fewer than the 30
    // of a local header.
    folder.write("update.zip", "PK\x03\x04 truncated");
    const auto outcome = unpack();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(toString(outcome.errorOutput).find("Truncated ZIP file header"), std::string::npos)
        << toString(outcome.errorOutput);

    // Called directly, because the helper marks the test failed when there is no outcome. The
    // target folder was already made by the call above.
    const auto missing = unpacker.unpack(folder / "gone.zip", into);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
}

// The check that follows the unpack uses the recorded digests, and a file changed after the
// unpack, even to the same size and modification time, is read again and fails the seal.
TEST_F(LibarchiveUnpackerTest, AFileChangedAfterTheUnpackFailsTheSeal) {
    TestBundleBuilder app(source / "NORV.app", "com.brenhold.norv");
    app.resource("data.bin", "original content");
    // Sealed before it is zipped, so that the seal travels inside the archive.
    ASSERT_TRUE(CodeSealer::seal(app.path(), "com.brenhold.norv", nullptr, 1).has_value());
    TestArchive::zip(archive, source, {"NORV.app"});
    RecordedDigests settledDigests;  // the real clock: a change after the unpack is always seen
    LibarchiveUnpacker realUnpacker(settledDigests, 2);
    fs::create_directories(into);
    ASSERT_EQ(realUnpacker.unpack(archive, into).value().status, 0);
    const CodeSealValidator validator(2, &settledDigests);
    const auto unpackedApp = [&] { return BundleFolder::open(into / "NORV.app").value(); };
    // This first check has to pass, so that the failure further down can only come from the change
    // made in between.
    ASSERT_TRUE(validator.validate(unpackedApp(), true).has_value());

    const fs::path data = into / "NORV.app/Contents/Resources/data.bin";
    const auto before = statusOf(data);
    // Opening with std::ios::in as well keeps the file from being emptied. The 8 bytes of
    // "tampered" replace "original", which leaves "tampered content" at the same 16 bytes. The
    // stream closes at the end of the statement, so the write is done before the times are put
    // back.
    std::ofstream(data, std::ios::binary | std::ios::in) << "tampered";
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts back the access and modification times that the write may have moved. The status-change
    // time cannot be set this way: the system moves it on with the write and again with this call,
    // so it still gives the change away.
    ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);

    const auto checked = validator.validate(unpackedApp(), true);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().description, "Contents/Resources/data.bin was modified after sealing");
}

}  // namespace
}  // namespace norv
