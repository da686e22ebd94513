/*
 * Follows a named system notification to the stored handler: observeChanges stores the handler and
 * registers for one exact name, a post from any thread puts a call on the given queue, and running
 * the queue invokes the handler. The handler is process-wide and is looked up when the call runs,
 * so replacing or clearing it also affects calls already waiting. A manual queue plays the main
 * one, which lets the tests look at pending calls. One separate test pins the bytes of the status
 * request.
 */
#include "tunnel/TunnelStatusStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FakeDarwinNotify.h"
#include "support/ManualQueue.h"
#include "tunnel/TunnelShared.h"

namespace norv {
namespace {

constexpr std::string_view statusChanged = "com.QuillMar.tunnel.status.changed";

TEST(TunnelShared, StatusRequestIsExactlyTheTwentyBytesOfTheMessage) {
    const Bytes& message = TunnelShared::statusRequestMessage();
    EXPECT_EQ(message.size(), 20u);
    EXPECT_EQ(toString(message), R"({"request":"status"})");
    // The same address on a second call shows that one shared message is handed out, not a fresh
    // copy each time.
    EXPECT_EQ(&message, &TunnelShared::statusRequestMessage());
}

class TunnelStatusStoreTest : public ::testing::Test {
protected:
    // The handler is the process's own; no test may leave one behind for the next.
    void SetUp() override { TunnelStatusStore::changeHandler = nullptr; }
    // Handlers here refer to a vector local to the test body, which is gone by now, so a later
    // call through a leftover handler would write to dead memory.
    void TearDown() override { TunnelStatusStore::changeHandler = nullptr; }

    void observe(std::vector<std::string>& calls, std::string label) {
        TunnelStatusStore::observeChanges(notify, queue, [&calls, label] { calls.push_back(label); });
    }

    FakeDarwinNotify notify;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
};

TEST_F(TunnelStatusStoreTest, EachNotificationGivesItsOwnCallOnTheMainQueue) {
    std::vector<std::string> calls;
    observe(calls, "changed");
    EXPECT_EQ(notify.observerCount(statusChanged), 1u);

    notify.post(statusChanged);
    notify.postFromAnotherThread(statusChanged);
    notify.post(statusChanged);
    // Nothing runs on the delivering thread; the calls wait for the main queue.
    EXPECT_TRUE(calls.empty());
    // Three posts leave three separate calls; notifications that arrive close together are not
    // merged.
    EXPECT_EQ(queue->pendingCount(), 3u);

    queue->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"changed", "changed", "changed"}));
}

TEST_F(TunnelStatusStoreTest, OtherNamesAndEarlierNotificationsGiveNoCall) {
    // This one is lost for good and is not replayed when observing starts.
    notify.post(statusChanged);  // before anything observes
    std::vector<std::string> calls;
    observe(calls, "changed");
    // The name must match as a whole: neither this shorter form nor the longer one below counts.
    notify.post("com.QuillMar.tunnel.status");
    notify.post("com.QuillMar.tunnel.status.changed.extra");
    queue->runUntilIdle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(TunnelStatusStoreTest, TheCallRunsWhicheverHandlerIsStoredWhenItRuns) {
    std::vector<std::string> calls;
    observe(calls, "first");
    notify.post(statusChanged);
    // The call is already queued when the handler changes, so it records second, and first never
    // runs.
    TunnelStatusStore::changeHandler = [&calls] { calls.push_back("second"); };
    queue->runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    // An empty handler is allowed: the call is still queued and runs without effect, leaving the
    // single earlier entry.
    TunnelStatusStore::changeHandler = nullptr;
    notify.postFromAnotherThread(statusChanged);
    queue->runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
}

TEST_F(TunnelStatusStoreTest, AHandlerMayReplaceItselfWhileRunning) {
    std::vector<std::string> calls;
    TunnelStatusStore::observeChanges(notify, queue, [&calls] {
        // This assignment replaces the handler that is still executing, and the next line goes on
        // using its captures. The running closure therefore has to outlive its own replacement.
        // The second queued call then meets the new handler.
        TunnelStatusStore::changeHandler = [&calls] { calls.push_back("replacement"); };
        calls.push_back("original");
    });
    notify.post(statusChanged);
    notify.post(statusChanged);
    queue->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"original", "replacement"}));
}

TEST_F(TunnelStatusStoreTest, ANotificationAfterTheQueueIsGoneIsDropped) {
    std::vector<std::string> calls;
    observe(calls, "changed");
    queue.reset();
    notify.post(statusChanged);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace norv
