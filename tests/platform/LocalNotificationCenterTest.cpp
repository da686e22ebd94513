/*
 * Pins down how posted notifications travel: post only places work on the queue, and handlers run
 * when the test drains it. That gap between posting and delivery is what most cases use, by
 * removing observations, or destroying the centre, while a delivery is still waiting. An
 * observation is owned by the caller, and giving it up ends delivery.
 */
#include "platform/LocalNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ManualQueue.h"

namespace norv {
namespace {

constexpr std::string_view activeName = NotificationNames::applicationDidBecomeActive;

class LocalNotificationCenterTest : public testing::Test {
protected:
    ManualQueue queue;
    // Built from the queue, so it must be declared after it.
    LocalNotificationCenter center{queue};
    std::vector<std::string> received;

    auto recorder(std::string label) {
        return [this, label](const void*) { received.push_back(label); };
    }
};

TEST_F(LocalNotificationCenterTest, DeliversThroughTheQueueInObserverOrder) {
    auto first = center.addObserver(activeName, nullptr, recorder("first"));
    auto second = center.addObserver(activeName, nullptr, recorder("second"));
    // Registered under another name, so the post below must not reach it.
    auto other = center.addObserver("other", nullptr, recorder("other"));

    center.post(activeName, nullptr);
    EXPECT_TRUE(received.empty()) << "never within the post";
    queue.runUntilIdle();
    EXPECT_EQ(received, (std::vector<std::string>{"first", "second"}));
}

TEST_F(LocalNotificationCenterTest, ObjectFilterMatchesByIdentityAndNullMatchesAny) {
    int sender = 0;
    int otherSender = 0;
    const void* seenObject = nullptr;
    // A null filter accepts every sender, and the handler still receives the object that was
    // posted, not the null it registered with.
    auto any = center.addObserver(activeName, nullptr, [&](const void* object) {
        received.push_back("any");
        seenObject = object;
    });
    auto only = center.addObserver(activeName, &sender, recorder("only"));

    // The two senders hold equal values, so only a comparison of addresses can keep "only" from
    // being called here.
    center.post(activeName, &otherSender);
    queue.runUntilIdle();
    EXPECT_EQ(received, std::vector<std::string>{"any"});
    EXPECT_EQ(seenObject, &otherSender);

    received.clear();
    center.post(activeName, &sender);
    queue.runUntilIdle();
    EXPECT_EQ(received, (std::vector<std::string>{"any", "only"}));
}

TEST_F(LocalNotificationCenterTest, RemovedObservationGetsNothingEvenWhenAlreadyQueued) {
    auto kept = center.addObserver(activeName, nullptr, recorder("kept"));
    auto removed = center.addObserver(activeName, nullptr, recorder("removed"));
    auto destroyed = center.addObserver(activeName, nullptr, recorder("destroyed"));

    // Posting comes first so that all three deliveries are already waiting when two observations
    // go away, one by remove and one by destruction.
    center.post(activeName, nullptr);
    removed->remove();
    destroyed.reset();
    queue.runUntilIdle();
    EXPECT_EQ(received, std::vector<std::string>{"kept"});

    removed->remove();  // a second removal is harmless
}

TEST_F(LocalNotificationCenterTest, HandlerMayRemoveItsOwnObservation) {
    // Declared before the handler is made, since the handler captures it by reference and resets
    // it.
    std::unique_ptr<NotificationObservation> observation;
    int calls = 0;
    observation = center.addObserver(activeName, nullptr, [&](const void*) {
        ++calls;
        observation.reset();
    });
    center.post(activeName, nullptr);
    // Both posts are queued before either runs. The first delivery drops the observation, so the
    // second finds nobody and the count stays at 1.
    center.post(activeName, nullptr);
    queue.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(LocalNotificationCenter, ObservationAndQueuedDeliveryOutlivingTheCentreAreHarmless) {
    ManualQueue queue;
    int calls = 0;
    // Lives outside the inner scope so that it outlasts the centre, as the queue does with its
    // waiting delivery.
    std::unique_ptr<NotificationObservation> observation;
    {
        LocalNotificationCenter center(queue);
        observation = center.addObserver(activeName, nullptr, [&](const void*) { ++calls; });
        center.post(activeName, nullptr);
    }
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);
    // Destroying the observation must work although the centre it came from is gone.
    observation.reset();
}

}  // namespace
}  // namespace norv
