// Lifetimes of sessions, their delegates and the factory in the curl adapter: nothing is called
// after its session is gone, the callers' usual ownership cycles are broken by invalidation,
// and nothing is left behind (the sanitizer build checks for leaks).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "platform/HttpError.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Server = LoopbackHttpServer;
using Result = Expected<HttpDataResponse, PlatformError>;

// Counts every event it receives; may hold its own session, as a download object does.
class CountingDelegate final : public HttpDownloadDelegate {
public:
    // Without a queue the completion stops nothing, and the test has to end run() itself.
    explicit CountingDelegate(RunLoopMainQueue* mainQueue = nullptr) : mainQueue_(mainQueue) {}

    void urlSession(HttpSession&, HttpTask&, std::int64_t, std::int64_t, std::int64_t) override { ++*events; }
    void urlSession(HttpSession&, HttpTask&, const std::filesystem::path&) override { ++*events; }
    void urlSession(HttpSession& session, HttpTask&, const std::optional<PlatformError>&) override {
        ++*events;
        // Makes the session let go of this delegate, which breaks the cycle when the delegate also
        // holds the session.
        session.finishTasksAndInvalidate();
        // Captures a copy of the pointer and not `this`, because the delegate may be destroyed
        // before the block runs.
        if (mainQueue_ != nullptr) mainQueue_->async([queue = mainQueue_] { queue->stop(); });
    }

    // Outlives the delegate, so that a test can count after the delegate is gone.
    std::shared_ptr<std::atomic<int>> events = std::make_shared<std::atomic<int>>(0);
    // Set only by the test of the ownership cycle: session and delegate then hold each other until
    // the session is invalidated.
    std::shared_ptr<HttpSession> session;

private:
    RunLoopMainQueue* mainQueue_;
};

class HttpSessionLifetimeTest : public testing::Test {
protected:
    TemporaryFolder folder;
    RunLoopMainQueue mainQueue;
    // Declared after the folder and the queue, so the factory is destroyed before either of them.
    std::unique_ptr<CurlHttpSessionFactory> http = std::make_unique<CurlHttpSessionFactory>(folder.path());

    static HttpRequest requestFor(const std::string& url) { return HttpRequest(*Url::parse(url)); }

    void runMainQueue() {
        // Each call adds a deadline and none is taken back, so in a test that runs the queue
        // several times the earliest one also limits the later runs.
        mainQueue.asyncAfter(20s, [this] {
            timedOut = true;
            mainQueue.stop();
        });
        mainQueue.run();
    }
    // Waits for a round trip through the adapter's thread on a session of its own: everything
    // the thread was asked to do before has been done once this returns.
    void drainSessionThread(const Server& server) {
        // The server passed in must answer /probe at once, or the wait ends only at the deadline.
        // The local session stays alive until the round trip is over.
        auto session = http->makeSession(HttpSessionConfiguration::ephemeral());
        session
            ->dataTask(requestFor(server.url("/probe")),
                       [this](Result) { mainQueue.async([this] { mainQueue.stop(); }); })
            ->resume();
        runMainQueue();
    }
    std::size_t filesLeft() const {
        // Counts the directory entries by walking from the first to the end iterator; an empty
        // folder gives 0.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder.path()),
                                                      std::filesystem::directory_iterator()));
    }
    void TearDown() override { EXPECT_FALSE(timedOut) << "the main queue was stopped by the safety deadline"; }

    bool timedOut = false;
};

// Answers /probe at once and holds the other two at different stages: /data before its headers,
// /download after 1 MiB of its 4 MiB body. Tests can so stop a transfer that has delivered nothing
// and one that is partly on disk.
Server holdingServer() {
    return Server([](const Server::Request& request) {
        if (request.target == "/probe") return Server::Response::text(200, "probe");
        Server::Response response;
        response.generatedBytes = 4 << 20;
        if (request.target == "/data") response.holdBeforeHeaders = true;
        if (request.target == "/download") response.holdAfter = 1 << 20;
        return response;
    });
}

TEST_F(HttpSessionLifetimeTest, DestroyedSessionCallsNothingAndEndsItsTransfers) {
    Server server = holdingServer();
    auto delegate = std::make_shared<CountingDelegate>();
    std::weak_ptr<CountingDelegate> weakDelegate = delegate;
    auto delegateEvents = delegate->events;
    auto capturedByCompletion = std::make_shared<int>(0);
    std::weak_ptr<int> weakCaptured = capturedByCompletion;
    std::atomic<int> completions = 0;

    // The delegate is moved in, so the session becomes its only owner and the weak pointer can
    // show when it is released.
    auto session = http->makeSession(HttpSessionConfiguration::ephemeral(), std::move(delegate), &mainQueue);
    auto dataTask = session->dataTask(requestFor(server.url("/data")),
                                      [&completions, capturedByCompletion](Result) { ++completions; });
    // Leaves the copy inside the completion as the only reference, so its expiry proves that the
    // completion itself was destroyed.
    capturedByCompletion.reset();
    auto downloadTask = session->downloadTask(requestFor(server.url("/download")));
    dataTask->resume();
    downloadTask->resume();
    // Both transfers must be under way before the session goes, otherwise the test could pass
    // without ending anything.
    ASSERT_TRUE(server.waitForHeld(2));

    // The task handles are still held here, so it is the end of the session that has to stop the
    // transfers.
    session.reset();
    ASSERT_TRUE(server.waitForClientCloses(2));
    server.release();
    // Progress events queued before the session went find it gone.
    mainQueue.async([this] { mainQueue.stop(); });
    runMainQueue();
    // The release happens on the adapter's thread; waiting for it keeps the expiry checks below
    // from running too early.
    drainSessionThread(server);

    EXPECT_EQ(completions, 0);
    EXPECT_EQ(*delegateEvents, 0);
    EXPECT_TRUE(weakDelegate.expired()) << "the session's delegate outlived it";
    EXPECT_TRUE(weakCaptured.expired()) << "the data task's completion outlived its session";
    dataTask->cancel();  // a late cancel of a task whose session is gone is harmless
    drainSessionThread(server);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(HttpSessionLifetimeTest, CompletionHoldingItsSessionReleasesItInsideTheCallback) {
    Server server = holdingServer();
    auto session = http->makeSession(HttpSessionConfiguration::ephemeral());
    std::weak_ptr<HttpSession> weakSession = session;
    std::optional<Result> outcome;
    session
        ->dataTask(requestFor(server.url("/probe")),
                   [this, &outcome, session](Result result) mutable {
                       // The lambda is mutable so that it can reset its captured copy of the
                       // session.
                       session->finishTasksAndInvalidate();
                       // The last owner lets go inside the session's own callback.
                       session.reset();
                       // This session has no delegate queue, so the result is passed on to the
                       // main queue, where `outcome` is written on the thread that later reads it.
                       mainQueue.async([this, &outcome, result = std::move(result)] {
                           outcome = result;
                           mainQueue.stop();
                       });
                   })
        ->resume();
    // From here on the completion's captured copy is the owner the test relies on to keep the
    // session alive.
    session.reset();
    runMainQueue();
    // Gives the adapter's thread time to finish the callback and the teardown before the session
    // is expected to be gone.
    drainSessionThread(server);

    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ(toString((*outcome)->data), "probe");
    EXPECT_TRUE(weakSession.expired());
}

TEST_F(HttpSessionLifetimeTest, DelegateOwningItsSessionIsReleasedOnceInvalidatedAndDone) {
    Server server([](const Server::Request&) { return Server::Response::text(200, "archive"); });
    auto delegate = std::make_shared<CountingDelegate>(&mainQueue);
    std::weak_ptr<CountingDelegate> weakDelegate = delegate;
    delegate->session = http->makeSession(HttpSessionConfiguration::ephemeral(), delegate, &mainQueue);
    std::weak_ptr<HttpSession> weakSession = delegate->session;
    delegate->session->downloadTask(requestFor(server.url("/NORV.zip")))->resume();
    delegate.reset();  // the session now holds the delegate, and the delegate the session

    // Ends through the block the delegate posts in its completion, after it has invalidated the
    // session.
    runMainQueue();

    EXPECT_TRUE(weakDelegate.expired()) << "session and delegate kept each other alive";
    EXPECT_TRUE(weakSession.expired());
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(HttpSessionLifetimeTest, FactoryDestroyedWithTasksInFlightEndsThemSilently) {
    Server server = holdingServer();
    auto delegate = std::make_shared<CountingDelegate>();
    std::atomic<int> completions = 0;
    auto session = http->makeSession(HttpSessionConfiguration::ephemeral(), delegate, &mainQueue);
    auto dataTask = session->dataTask(requestFor(server.url("/data")), [&](Result) { ++completions; });
    auto downloadTask = session->downloadTask(requestFor(server.url("/download")));
    dataTask->resume();
    downloadTask->resume();
    ASSERT_TRUE(server.waitForHeld(2));

    // The session, its tasks and the delegate are all still held by the test, so zero counts below
    // mean that nothing was called, not that nobody was left to call.
    http.reset();
    EXPECT_TRUE(server.waitForClientCloses(2));
    // The session and its tasks outlive the factory: using them does nothing.
    downloadTask->cancel();
    // A task started after the factory is gone must neither run nor call its completion.
    session->dataTask(requestFor(server.url("/probe")), [&](Result) { ++completions; })->resume();
    session->finishTasksAndInvalidate();
    // Queued behind whatever the transfers had already posted, so such events would get their turn
    // and be counted before the queue stops.
    mainQueue.async([this] { mainQueue.stop(); });
    runMainQueue();

    EXPECT_EQ(completions, 0);
    EXPECT_EQ(*delegate->events, 0);
    session.reset();
    EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(HttpSessionLifetimeTest, ManyTasksOnManySessionsCompleteIndependently) {
    Server server([](const Server::Request& request) { return Server::Response::text(200, request.target); });
    constexpr int count = 24;
    // Sized in advance, so each block writes its own slot and the vector never reallocates.
    std::vector<std::optional<Result>> outcomes(count);
    // A plain int is enough, because it changes only in blocks on the main queue.
    int completed = 0;
    for (int i = 0; i < count; ++i) {
        auto session = http->makeSession(HttpSessionConfiguration::ephemeral());
        session
            ->dataTask(requestFor(server.url("/item/" + std::to_string(i))),
                       [this, &outcomes, &completed, session, i](Result result) {
                           // The captured session keeps itself alive after the loop's local
                           // variable is gone; invalidating it here lets it end with its only
                           // task.
                           session->finishTasksAndInvalidate();
                           mainQueue.async([this, &outcomes, &completed, i, result = std::move(result)] {
                               outcomes[static_cast<std::size_t>(i)] = result;
                               // Completions may arrive in any order, so the queue stops at the
                               // 24th and not at the one with the highest index.
                               if (++completed == count) mainQueue.stop();
                           });
                       })
            ->resume();
    }
    runMainQueue();
    for (int i = 0; i < count; ++i) {
        const auto& outcome = outcomes[static_cast<std::size_t>(i)];
        ASSERT_TRUE(outcome && outcome->has_value()) << i;
        // The server echoes the request target, so slot 7 must hold "/item/7"; results mixed up
        // between sessions would show here.
        EXPECT_EQ(toString((*outcome)->data), "/item/" + std::to_string(i));
    }
}

}  // namespace
}  // namespace norv
