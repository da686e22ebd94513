// The archive download's delegate on its own: progress, the cut-off past the feed's size, the
// move of the finished file and the one result.
#include "updates/Download.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/HttpError.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

// Plays a transfer by hand through the fake task and collects what the download reports. Both
// collections grow over repeated calls of begin, so a test that loops over cases clears the one it
// checks.
class DownloadTest : public ::testing::Test {
public:
    // A download of `expectedSize` bytes over a session without a delegate queue, so that its
    // events arrive within the calls that play them.
    void begin(std::int64_t expectedSize) {
        // The download comes first because it is the session's delegate, and it is then given the
        // session and the task it belongs to. The destination is passed in here, so a test that
        // wants another one sets it before calling begin.
        download = std::make_shared<Download>(
            destination, expectedSize, [this](double fraction) { fractions.push_back(fraction); },
            [this](Download::Result result) { results.push_back(std::move(result)); });
        download->session = http.makeSession(HttpSessionConfiguration::ephemeral(), download);
        download->task = download->session->downloadTask(HttpRequest(*Url::parse("https://updates.example/a.zip")));
        download->task->resume();
        task = http.lastTask();
    }

    // Anything but exactly one result fails the test, and the early return then keeps results[0]
    // from being read out of range. A single success does not fail here; it comes back as a
    // default error, which the caller's own comparisons have to catch.
    PlatformError onlyError() const {
        EXPECT_EQ(results.size(), 1u);
        if (results.size() != 1 || results[0]) return {};
        return results[0].error();
    }

    // The folder is declared first because the session factory and the destination below are
    // initialized from it.
    TemporaryFolder folder;
    FakeHttpSessionFactory http{folder / ""};
    std::filesystem::path destination = folder / "Application Support" / "update.zip";
    std::shared_ptr<Download> download;
    std::shared_ptr<FakeHttpTask> task;
    std::vector<double> fractions;
    std::vector<Download::Result> results;
};

// The divisor is the declared length when that is positive, else the feed's size: 500 of 1000
// gives 0.5, while an unknown or zero length gives 500 of 2000, or 0.25. Having 1500 of 1000 is
// capped at 1.0 and is not cancelled, since the cut-off goes by the feed's 2000. With nothing to
// divide by, the fraction is 0 rather than not a number.
TEST_F(DownloadTest, ProgressIsMeasuredAgainstTheDeclaredLengthElseTheFeedsSize) {
    struct Case {
        std::int64_t feedSize;
        std::int64_t written;
        std::int64_t declared;
        double fraction;
    };
    const std::vector<Case> cases = {
        {2000, 500, 1000, 0.5},
        {2000, 500, HttpDownloadDelegate::transferSizeUnknown, 0.25},
        {2000, 500, 0, 0.25},
        {2000, 1500, 1000, 1.0},  // capped
        {0, 0, HttpDownloadDelegate::transferSizeUnknown, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " of " + std::to_string(c.declared) + ", feed " +
                     std::to_string(c.feedSize));
        fractions.clear();
        begin(c.feedSize);
        task->progress(c.written, c.declared);
        ASSERT_EQ(fractions.size(), 1u);
        EXPECT_DOUBLE_EQ(fractions[0], c.fraction);
        EXPECT_FALSE(task->isCancelled());
        // Ends this case's transfer before the next begin replaces the download and its task.
        task->fail(HttpError::cancelledError());
    }
}

// The limit is inclusive: 1000 bytes of a 1000-byte feed entry pass and byte 1001 trips it. The
// length is undeclared here, so the bytes written are what the cut-off has to go by.
TEST_F(DownloadTest, OneByteMoreThanTheFeedSaysCutsTheTransferOff) {
    begin(1000);
    task->progress(1000, HttpDownloadDelegate::transferSizeUnknown);
    EXPECT_FALSE(task->isCancelled());
    EXPECT_FALSE(download->tooLong());

    task->progress(1001, HttpDownloadDelegate::transferSizeUnknown);
    EXPECT_TRUE(download->tooLong());
    EXPECT_TRUE(task->isCancelled());

    // The session delivers the cancellation; the download names the real reason.
    task->fail(HttpError::cancelledError());
    PlatformError error = onlyError();
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, -1103);
    EXPECT_EQ(error.localizedDescription, "the download is longer than the update feed says");
}

// The older archive is there before the transfer starts, so the move has to overwrite an existing
// file. The result and moved() both name the destination, not the session's temporary file.
TEST_F(DownloadTest, TheFinishedFileIsMovedIntoPlaceReplacingAnOlderOne) {
    std::filesystem::create_directories(destination.parent_path());
    std::ofstream(destination) << "an older archive";
    begin(1000);

    task->finish(200, "the archive");

    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(*results[0], destination);
    EXPECT_EQ(download->moved(), destination);
    std::ifstream in(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the archive");
}

TEST_F(DownloadTest, TheDestinationsFoldersAreMadeAsNeeded) {
    // Neither "a" nor "b" exists at this point, so the move needs two levels of folders made
    // first.
    destination = folder / "a" / "b" / "update.zip";
    begin(1000);
    task->finish(200, "the archive");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(std::filesystem::exists(destination));
}

// A refused HTTP status still leaves the body at the destination, because the file is moved there
// although the result is an error. The presence of the file therefore does not mean success; the
// result has to be looked at. A 206 is refused like a 404, as a part is not the whole archive.
TEST_F(DownloadTest, EachWayOfEndingGivesItsOneResult) {
    struct Case {
        std::string name;
        std::function<void(DownloadTest&)> play;
        std::int64_t code;
        std::string description;
        bool fileStays;
    };
    const std::vector<Case> cases = {
        {"transport error",
         [](DownloadTest& t) { t.task->fail(HttpError::make(HttpError::timedOut, "The request timed out.")); },
         HttpError::timedOut, "The request timed out.", false},
        {"cancelled", [](DownloadTest& t) { t.task->fail(HttpError::cancelledError()); }, HttpError::cancelled,
         "cancelled", false},
        {"HTTP 404", [](DownloadTest& t) { t.task->finish(404, "not found"); }, -1011,
         "HTTP 404 from the update server", true},
        {"HTTP 206", [](DownloadTest& t) { t.task->finish(206, "part"); }, -1011, "HTTP 206 from the update server",
         true},
        {"no file",
         [](DownloadTest& t) {
             // Reports the end without an error and without a finished file before it, a
             // combination that the fake task's finish and fail do not play.
             t.download->urlSession(*t.download->session, *t.task, std::optional<PlatformError>());
             // The session's own end of the task afterwards reports nothing more.
             t.task->fail(HttpError::cancelledError());
         },
         -1, "the download left no file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the cases leave a file behind, which would otherwise spoil the next case's check
        // that none exists.
        std::filesystem::remove(destination);
        results.clear();
        begin(1000);

        c.play(*this);

        PlatformError error = onlyError();
        EXPECT_EQ(error.domain, "NSURLErrorDomain");
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.localizedDescription, c.description);
        EXPECT_EQ(std::filesystem::exists(destination), c.fileStays);
    }
}

// A plain file stands where the destination's parent folder should be, so making the folder fails
// although the transfer itself went well.
TEST_F(DownloadTest, AFolderThatCannotBeMadeFailsTheDownload) {
    std::filesystem::create_directories(folder / "blocked");
    std::ofstream(folder / "blocked" / "file") << "a file where a folder should be";
    destination = folder / "blocked" / "file" / "update.zip";
    begin(1000);

    task->finish(200, "the archive");

    PlatformError error = onlyError();
    EXPECT_FALSE(error.localizedDescription.empty());
    // The result carries the very error kept from the move, and moved() stays empty, so the two
    // never disagree about the outcome.
    EXPECT_EQ(download->moveError(), error);
    EXPECT_FALSE(download->moved());
}

// The download holds its session, and the session has the download as its delegate. Unless the
// session is told to finish, the two could keep each other alive after the transfer.
TEST_F(DownloadTest, TheSessionIsToldToFinishAndLetsTheDownloadGo) {
    begin(1000);
    std::weak_ptr<Download> weak = download;
    std::weak_ptr<HttpSession> session = download->session;
    // Gives up the fixture's own reference while the transfer is pending. The result still arrives
    // below, so something other than the caller keeps the download alive until its end.
    download.reset();

    task->finish(200, "the archive");

    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(session.expired());
}

}  // namespace
}  // namespace norv
