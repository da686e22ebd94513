// The updater's log: one message, three places, whole lines under concurrency.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "foundation/Text.h"
#include "support/CapturingLog.h"
#include "support/CapturingSystemLog.h"
#include "support/FakeFolders.h"
#include "support/ManualClock.h"
#include "updater/UpdaterLog.h"
#include "UpdaterTestBed.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The stamp is local time; the tests fix the zone and put the process's back afterwards.
class InTimeZone {
public:
    // Reads the old value before overwriting it, then calls tzset() so that the C library's local
    // time conversion takes up the new zone.
    explicit InTimeZone(const char* zone) {
        // Copied into a string because the pointer from getenv may not survive the setenv call
        // that follows.
        if (const char* current = std::getenv("TZ")) previous_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~InTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, in which case the destructor removes the variable instead
    // of setting it to an empty text.
    std::optional<std::string> previous_;
};

class UpdaterLogTest : public ::testing::Test {
protected:
    FakeFolders folders;
    // The fraction .125 is exact in binary, so the expected milliseconds do not depend on
    // rounding.
    ManualClock clock{Date::fromUnix(1714572187.125)};  // 2024-05-01 14:03:07.125 UTC
    CapturingSystemLog systemLog;
    CapturingLog standardOutput;
};

TEST_F(UpdaterLogTest, WritesEachMessageToTheSystemLogStandardOutputAndTheFile) {
    InTimeZone utc("UTC");
    UpdaterLog log(systemLog, standardOutput, folders, clock, 4711);
    const std::string message = "stage requested by pid 512 for /Applications/NORV.app, version 2.0.8";

    log.note(message);

    // The three places differ in form: the system log gets the bare message under its two labels,
    // standard output a short prefix, and the file the stamp and process id.
    EXPECT_THAT(systemLog.entries(),
                ElementsAre(CapturingSystemLog::Entry{"com.brenhold.norv", "update", message}));
    EXPECT_THAT(standardOutput.lines(), ElementsAre("[update] " + message));
    // The first message of a fresh account creates the folder and the file.
    EXPECT_EQ(log.file(), *folders.caches() / "com.brenhold.norv.updater/updater.log");
    EXPECT_EQ(readFile(log.file()), "2024-05-01 14:03:07.125 [4711] " + message + "\n");
}

TEST_F(UpdaterLogTest, AppendsMessagesWithLineBreaksUnchanged) {
    InTimeZone utc("UTC");
    UpdaterLog log(systemLog, standardOutput, folders, clock, 4711);
    log.note("first");
    // 7.125 s plus 0.9999 s is 8.1249 s, which must appear as 08.124; the milliseconds are cut
    // off, not rounded. The second line of the message gets no stamp of its own.
    clock.advance(Seconds(0.9999));
    log.note("two\nlines");
    EXPECT_EQ(readFile(log.file()),
              "2024-05-01 14:03:07.125 [4711] first\n2024-05-01 14:03:08.124 [4711] two\nlines\n");
}

TEST_F(UpdaterLogTest, StampsInTheProcesssLocalTimeZone) {
    InTimeZone berlin("Europe/Berlin");
    // Summer time adds two hours here and winter time one hour below. The second value is 0.4 ms
    // before midnight UTC; rounding it up would print 01:00:00.000.
    EXPECT_EQ(UpdaterLog::stamp(clock.now()), "2024-05-01 16:03:07.125");
    EXPECT_EQ(UpdaterLog::stamp(Date::fromUnix(1704067199.9996)), "2024-01-01 00:59:59.999");
}

TEST_F(UpdaterLogTest, WithoutACachesFolderTheFileLiesInTheTemporaryFolder) {
    folders.setCachesAvailable(false);
    UpdaterLog log(systemLog, standardOutput, folders, clock, 4711);
    log.note("x");
    EXPECT_EQ(log.folder(), folders.temporary() / "com.brenhold.norv.updater");
    EXPECT_TRUE(fs::exists(folders.temporary() / "com.brenhold.norv.updater/updater.log"));
}

TEST_F(UpdaterLogTest, MessagesFromManyThreadsStayWholeLines) {
    // No zone is fixed, since the pattern below accepts whatever time is stamped.
    UpdaterLog log(systemLog, standardOutput, folders, clock, 4711);
    const std::string body(3000, 'x');  // longer than a stream buffer would hold at once
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) log.note("thread " + std::to_string(t) + " " + body);
        });
    }
    // The threads use log and body by reference, so they must end before the file is read and
    // before those locals go away.
    for (auto& thread : threads) thread.join();

    const auto lines = Text::splitLines(readFile(log.file()));
    // 8 threads times 50 messages make the 400. Stopping on a mismatch keeps the loop from
    // indexing past the end.
    ASSERT_EQ(lines.size(), 401u);  // 400 lines and the empty text after the last line feed
    for (std::size_t i = 0; i < 400; ++i) {
        // The order of the threads is left open; what counts is that no line is split or mixed
        // with another. A pattern that fails to evaluate counts as a mismatch.
        ASSERT_TRUE(Text::matchesWhole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[4711\] thread [0-7] x{3000})",
                                       lines[i]).value_or(false))
            << lines[i].substr(0, 80);
    }
}

}  // namespace
}  // namespace norv
