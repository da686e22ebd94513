#include "adapters/linux/process/LibarchiveUnpacker.h"

#include <cerrno>
#include <clocale>
#include <exception>
#include <locale.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "adapters/linux/process/DigestWorkers.h"
#include "adapters/linux/process/UnpackedModes.h"
#include "adapters/linux/system/FileDescriptor.h"

namespace norv {
namespace {

constexpr std::size_t readBlockSize = 1u << 20;

// Owners, ACLs and file flags stay out (no ARCHIVE_EXTRACT_OWNER, _ACL, _FFLAGS), and without
// ARCHIVE_EXTRACT_PERM the umask applies and set-ID bits are dropped, as with bsdtar's
// --no-same-owner --no-same-permissions --xattrs.
constexpr int extractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_XATTR | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

struct ReadArchive {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing also closes a writer that was not closed yet, which covers the early returns.
struct WriteArchive {
    void operator()(archive* a) const { archive_write_free(a); }
};

// One line: a few of libarchive's messages end with a line break of their own.
std::string errorText(archive* a) {
    const char* text = archive_error_string(a);
    std::string line = text != nullptr ? text : "unknown error";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

void appendLine(Bytes& output, const std::string& line) {
    output.insert(output.end(), line.begin(), line.end());
    output.push_back('\n');
}

// Names an archive marks as UTF-8 (zip's language-encoding flag, pax path records) are given in
// the calling thread's locale, and in the C locale a non-ASCII one has no name at all. The
// unpacking thread takes a UTF-8 locale of its own, whatever the process's, so the names unpack
// to the archive's bytes as bsdtar unpacks them under a UTF-8 locale.
class ThreadUtf8Locale {
public:
    ThreadUtf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (locale_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(locale_);
    }
    ~ThreadUtf8Locale() {
        if (locale_ == static_cast<locale_t>(nullptr)) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

class Unpacking {
public:
    // `folder` is the open folder the entries' relative paths resolve against.
    Unpacking(int folder, RecordedDigests& digests, unsigned threads)
        : folder_(folder), digests_(digests), workers_(threads) {}

    ArchiveUnpacker::Outcome run(const std::filesystem::path& archivePath) {
        std::unique_ptr<archive, ReadArchive> reader(archive_read_new());
        std::unique_ptr<archive, WriteArchive> writer(archive_write_disk_new());
        if (!reader || !writer) return fatal("out of memory");
        archive_read_support_format_all(reader.get());
        archive_read_support_filter_all(reader.get());
        archive_write_disk_set_options(writer.get(), extractFlags);
        if (archive_read_open_filename(reader.get(), archivePath.c_str(), readBlockSize) != ARCHIVE_OK)
            return fatal(errorText(reader.get()));

        for (;;) {
            archive_entry* entry = nullptr;
            const int header = archive_read_next_header(reader.get(), &entry);
            if (header == ARCHIVE_EOF) break;
            if (header == ARCHIVE_WARN) appendLine(outcome_.errorOutput, errorText(reader.get()));
            if (header < ARCHIVE_WARN) {
                appendLine(outcome_.errorOutput, errorText(reader.get()));
                failed_ = true;
                if (header == ARCHIVE_FATAL) break;
                continue;
            }
            const char* name = archive_entry_pathname(entry);
            if (name == nullptr || *name == '\0') {
                appendLine(outcome_.errorOutput, "Archive entry has empty or unreadable filename ... skipping.");
                failed_ = true;
                continue;
            }
            if (!writeEntry(reader.get(), writer.get(), entry, name)) break;
        }
        if (archive_write_close(writer.get()) != ARCHIVE_OK) {
            appendLine(outcome_.errorOutput, errorText(writer.get()));
            failed_ = true;
        }
        workers_.finish();
        digests_.settle();
        if (failed_) {
            appendLine(outcome_.errorOutput, "Error exit delayed from previous errors.");
            outcome_.status = 1;
        }
        return std::move(outcome_);
    }

private:
    // For failures before the first entry is read; the caller has to return the result at once, as
    // the outcome is moved out.
    ArchiveUnpacker::Outcome fatal(const std::string& message) {
        appendLine(outcome_.errorOutput, message);
        outcome_.status = 1;
        return std::move(outcome_);
    }

    void entryFailed(const std::string& name, archive* a) {
        appendLine(outcome_.errorOutput, name + ": " + errorText(a));
        failed_ = true;
    }

    // False when the archive can be read no further.
    bool writeEntry(archive* reader, archive* writer, archive_entry* entry, const std::string& name) {
        archive_entry_set_perm(entry, UnpackedModes::allowed(archive_entry_perm(entry)));
        archive_entry_acl_clear(entry);
        const int header = archive_write_header(writer, entry);
        if (header < ARCHIVE_OK) {
            entryFailed(name, writer);
            return header != ARCHIVE_FATAL;
        }
        bool complete = true;
        bool readable = true;
        if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) > 0) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int read = archive_read_data_block(reader, &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                // A warning too ends the entry as failed: the readers warn when an entry's data is
                // not what its headers gave (a zip entry of another size than declared, say).
                if (read != ARCHIVE_OK) {
                    entryFailed(name, reader);
                    readable = read != ARCHIVE_FATAL;
                    complete = false;
                    break;
                }
                if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
                    entryFailed(name, writer);
                    complete = false;
                    break;
                }
            }
        }
        const int finished = archive_write_finish_entry(writer);
        if (finished < ARCHIVE_WARN) {
            entryFailed(name, writer);
            complete = false;
        } else if (finished == ARCHIVE_WARN) {
            appendLine(outcome_.errorOutput, name + ": " + errorText(writer));
        }
        // A hard link's bytes land in another entry's file, whose new link count then sends it to
        // be read again by the check.
        if (!complete || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            return readable;
        struct stat status {};
        if (::fstatat(AT_FDCWD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            workers_.hash(folder_, name, status,
                          [this](const struct stat& hashed, std::string sha256) { digests_.record(hashed, std::move(sha256)); });
        }
        return readable;
    }

    int folder_;
    RecordedDigests& digests_;
    DigestWorkers workers_;
    ArchiveUnpacker::Outcome outcome_;
    bool failed_ = false;
};

}  // namespace

Expected<ArchiveUnpacker::Outcome, PlatformError> LibarchiveUnpacker::unpack(const std::filesystem::path& archive,
                                                                             const std::filesystem::path& into) {
    const auto failure = [](int code, const std::filesystem::path& subject) {
        return unexpected(PlatformError{"NSPOSIXErrorDomain", code,
                                        std::generic_category().message(code) + " (" + subject.string() + ")"});
    };
    digests_.clear();
    // Relative entry paths resolve against `into`, as bsdtar's -C makes them: the thread takes a
    // working folder of its own so the rest of the process keeps its.
    const FileDescriptor folder(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return failure(errno, into);
    const FileDescriptor archiveFile(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archiveFile.valid()) return failure(errno, archive);

    int setupError = 0;
    Outcome outcome;
    try {
        std::thread unpacker([&] {
            if (::unshare(CLONE_FS) != 0 || ::fchdir(folder.get()) != 0) {
                setupError = errno;
                return;
            }
            const ThreadUtf8Locale locale;
            // An exception would end the process from here: it ends the unpack as a failure instead.
            try {
                outcome = Unpacking(folder.get(), digests_, hashingThreads_).run("/proc/self/fd/" + std::to_string(archiveFile.get()));
            } catch (const std::exception& error) {
                digests_.clear();
                outcome = Outcome{1, {}};
                appendLine(outcome.errorOutput, error.what());
            } catch (...) {
                digests_.clear();
                outcome = Outcome{1, {}};
                appendLine(outcome.errorOutput, "unknown error");
            }
        });
        unpacker.join();
    } catch (const std::system_error& error) {
        return failure(error.code().value(), archive);
    }
    if (setupError != 0) return failure(setupError, into);
    return outcome;
}

}  // namespace norv
