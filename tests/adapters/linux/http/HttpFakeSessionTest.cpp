// The HTTP test double keeps the adapter's contract where callers depend on it: download events
// through the delegate queue in order, cancellation completing with -999 and dropping what was
// queued, the finished file removed after its event, and the delegate released after
// invalidation.
#include "support/FakeHttpSessionFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpError.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

// Turns each event into one line of text, so a single vector comparison checks the events' order,
// number and values together.
class LoggingDelegate final : public HttpDownloadDelegate {
public:
    void urlSession(HttpSession&, HttpTask&, std::int64_t written, std::int64_t total, std::int64_t expected) override {
        events.push_back("progress " + std::to_string(written) + " " + std::to_string(total) + " " +
                         std::to_string(expected));
    }
    void urlSession(HttpSession&, HttpTask&, const std::filesystem::path& location) override {
        std::ifstream file(location);
        // Read during the event, since the file is gone afterwards; the empty braces are the
        // end-of-stream iterator.
        events.push_back("finished " + std::string(std::istreambuf_iterator<char>(file), {}));
        finishedAt = location;
    }
    void urlSession(HttpSession& session, HttpTask&, const std::optional<PlatformError>& error) override {
        events.push_back(error ? "failed " + std::to_string(error->code) : "completed");
        // Lets the session drop its delegate once its tasks are done; the release test below
        // depends on this call.
        session.finishTasksAndInvalidate();
    }

    std::vector<std::string> events;
    std::optional<std::filesystem::path> finishedAt;
};

class HttpFakeSessionTest : public testing::Test {
protected:
    TemporaryFolder folder;
    ManualQueue mainQueue;
    // Gets the folder's path while it is constructed, so `folder` must stay declared before it.
    FakeHttpSessionFactory http{folder.path()};
    std::shared_ptr<LoggingDelegate> delegate = std::make_shared<LoggingDelegate>();

    std::shared_ptr<HttpSession> session;

    // Starts the download through the public interface and returns the fake's own handle for the
    // same task, on which the test then plays the server. The session stays in the fixture because
    // its queued events are dropped once it is destroyed.
    std::shared_ptr<FakeHttpTask> startDownload() {
        session = http.makeSession(HttpSessionConfiguration::ephemeral(), delegate, &mainQueue);
        session->downloadTask(HttpRequest(*Url::parse("https://updates.example/NORV.zip")))->resume();
        return http.lastTask();
    }
};

TEST_F(HttpFakeSessionTest, DownloadEventsRunOnTheDelegateQueueInOrder) {
    auto task = startDownload();
    task->progress(4, 10);
    // The arguments are the running total and the expected size; the fake works out the step
    // itself, here 10 - 4 = 6.
    task->progress(10, 10);
    task->finish(200, "0123456789");
    // Nothing may be delivered directly from progress() or finish(); the events wait until the
    // queue is run.
    EXPECT_TRUE(delegate->events.empty());

    mainQueue.runUntilIdle();

    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"progress 4 4 10", "progress 6 10 10", "finished 0123456789", "completed"}));
    EXPECT_FALSE(std::filesystem::exists(*delegate->finishedAt));
    EXPECT_EQ(task->response()->statusCode, 200);
    EXPECT_TRUE(task->isCompleted());
}

TEST_F(HttpFakeSessionTest, CancelCompletesWithMinus999AndDropsQueuedEvents) {
    auto task = startDownload();
    task->progress(4, 10);
    task->cancel();
    // An outcome after the cancel must be ignored, and the progress queued before it must vanish,
    // which leaves the single -999 completion.
    task->finish(200, "late");
    mainQueue.runUntilIdle();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"failed -999"}));
    EXPECT_TRUE(task->isCancelled());
}

TEST_F(HttpFakeSessionTest, InvalidatedSessionReleasesItsDelegateOnceItsTasksComplete) {
    std::weak_ptr<LoggingDelegate> weakDelegate = delegate;
    auto task = startDownload();
    delegate.reset();
    // The test has given up its reference, so the session alone keeps the delegate alive while the
    // task is unfinished.
    EXPECT_FALSE(weakDelegate.expired());
    task->failDownload(HttpError::make(HttpError::timedOut, "The request timed out."));
    mainQueue.runUntilIdle();
    EXPECT_TRUE(weakDelegate.expired());
    // The fixture still holds the session, so this entry is not null; compare the last test, where
    // it is.
    EXPECT_TRUE(http.sessions().at(0)->isInvalidated());
}

TEST_F(HttpFakeSessionTest, DataTaskRecordsTheRequestAndCompletesOnce) {
    session = http.makeSession(HttpSessionConfiguration::ephemeral());
    HttpRequest request(*Url::parse("https://api.example/api/support"));
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    int completions = 0;
    std::optional<int> status;
    session
        ->dataTask(request,
                   [&](Expected<HttpDataResponse, PlatformError> result) {
                       ++completions;
                       if (result) status = result->response.statusCode;
                   })
        ->resume();

    auto task = http.lastTask();
    EXPECT_EQ(task->request().httpMethod, "POST");
    // Set as "Content-Type" and read in lower case, so header names have to match without regard
    // to case.
    EXPECT_EQ(task->request().value("content-type"), "application/json");
    EXPECT_TRUE(task->isResumed());
    task->respond(202, "");
    // The task already completed with 202, so this second outcome must not reach the handler.
    task->fail(HttpError::cancelledError());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(status, 202);
}

TEST_F(HttpFakeSessionTest, EventsOfADestroyedSessionAreDropped) {
    auto task = startDownload();
    task->finish(200, "body");
    session.reset();
    // The factory does not keep sessions alive: its entry turns null once the last owner lets go.
    EXPECT_EQ(http.sessions().at(0), nullptr);
    mainQueue.runUntilIdle();
    EXPECT_TRUE(delegate->events.empty());
    // The finished file was never handed over, yet it must not stay behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace norv
