// The hand-over to the updater service: one connection per request, the expected version, only
// the first answer, termination on a staged reply and the failure step otherwise.
#include <gtest/gtest.h>

#include "UpdateControllerRig.h"

namespace norv {
namespace {

// Follows the update controller from an accepted install to the answer of the updater service,
// which a fake XPC layer plays. reachInstall() walks the whole way through check, download and
// verification, after which a test answers through connection() and drains the queue. An empty
// reply means the update is staged and ends in the application quitting; a reply with text or a
// connection error ends in the failure step, which removes the archive. Tests that swap the XPC
// fake do so before makeController(), so that the new controller works with it.
class UpdateControllerInstallTest : public UpdateControllerRig {
protected:
    UpdateControllerInstallTest() { windows->setMainWindow(main); }

    // Down the road to the install request: asked for by the page (quiet), or by the user
    // through the offer and the install offer.
    void reachInstall(bool quiet) {
        // On the quiet way no alert button is pressed: the page sends "install", and the feed is
        // read a second time before the download starts. The other way goes through both alerts,
        // found by the offer's version so that it also works after a test has replaced the offer.
        if (quiet) {
            controller->pageDraws = [] { return true; };
            checkAndFind(Reason::page, offer);
            controller->handle("install");
            answerFeed(200, offer.feed());
        } else {
            checkAndFind(Reason::menu, offer);
            alerts->withMessage("NORV " + offer.version + " is available")->press("Download");
        }
        finishDownload(offer.body);
        if (!quiet) alerts->withMessage("NORV " + offer.version + " is ready to install")->press("Install and Relaunch");
    }
    // Checks on each call that exactly one connection was made, so it suits tests with a single
    // request per fake. After a second request, ask xpc directly.
    std::shared_ptr<FakeXpcConnection> connection() const {
        EXPECT_EQ(xpc->connections().size(), 1u);
        return xpc->lastConnection();
    }
    PlatformError interrupted() const {
        return PlatformError{"NSCocoaErrorDomain", 4097, "Couldn\u2019t communicate with a helper application."};
    }

    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>("main");
    // Not const, because the version test replaces it on each pass.
    TestArchiveOffer offer = TestArchiveOffer::of("2.0.8");
};

TEST_F(UpdateControllerInstallTest, OneConnectionAsksTheServiceToStageTheOfferedVersion) {
    // The second version has a pre-release suffix, which must reach the service uncut in the
    // argument and appear in the log as well.
    for (const std::string version : {"2.0.8", "2.0.8-beta.1"}) {
        SCOPED_TRACE(version);
        newRun();
        // A fresh fake starts again with no connections, which the count in connection() relies on
        // in the second pass.
        xpc = std::make_shared<FakeXpc>();
        makeController();
        offer = TestArchiveOffer::of(version);

        reachInstall(false);

        auto made = connection();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->serviceName(), "com.brenhold.norv.updater");
        EXPECT_EQ(made->remoteObjectInterface(),
                  (XpcInterface{"NorvUpdaterProtocol", {"stageWithExpectedVersion:reply:"}}));
        // An XPC connection delivers nothing until it is resumed, and one resume is enough.
        EXPECT_EQ(made->resumeCount(), 1);
        ASSERT_EQ(made->messages().size(), 1u);
        EXPECT_EQ(made->messages()[0].selector, "stageWithExpectedVersion:reply:");
        EXPECT_EQ(made->messages()[0].argument, version);
        EXPECT_EQ(log->lines().back(), "[update] asking the updater service to stage " + version);
        // The connection has to stay open while the answer is awaited; it is invalidated after the
        // answer has come.
        EXPECT_FALSE(made->isInvalidated());
        // Completes the pending request, so the pass does not end with an install still waiting.
        made->reply(std::nullopt);
        queue->runUntilIdle();
    }
}

TEST_F(UpdateControllerInstallTest, AStagedReplyQuitsTheApplicationAndLeavesTheArchive) {
    // Takes the quiet way, which shows that a staged reply quits without a further question.
    reachInstall(true);

    connection()->reply(std::nullopt);
    EXPECT_FALSE(application->terminated());  // the answer steps onto the main queue first
    queue->runUntilIdle();

    EXPECT_EQ(log->lines().back(),
              "[update] the updater has 2.0.8 staged; quitting so it can swap the bundle and relaunch");
    EXPECT_EQ(application->terminateCount(), 1);
    EXPECT_TRUE(connection()->isInvalidated());
    EXPECT_TRUE(std::filesystem::exists(zipPath()));
    // Success does not reset the flow: state and flag stay on installing, and that keeps refusing
    // checks until the process ends.
    EXPECT_EQ(controller->flow().state, state(Status::installing, "2.0.8"));
    EXPECT_TRUE(controller->flow().installing);

    // Until the end, every check is refused.
    controller->read(Reason::menu);
    EXPECT_EQ(log->lines().back(), "[update] menu check: an install is under way");
}

TEST_F(UpdateControllerInstallTest, EveryFailureRemovesTheArchiveAndSaysWhy) {
    struct Case {
        std::string name;
        // Prepares the fake before the controller exists. The two cases without a usable remote
        // object fail by themselves, so their answer function is empty.
        std::function<void(FakeXpc&)> setUp;
        std::function<void(FakeXpcConnection&)> answer;
        std::string text;
        // The alert shows the log's reason as a sentence: "the unpacked app is ..." becomes "The
        // unpacked app is ..." with a full stop, and "NORV's" keeps its capital.
        std::string alertText;
    };
    const std::vector<Case> cases = {
        {"refused", [](FakeXpc&) {},
         [](FakeXpcConnection& c) { c.reply("the unpacked app is version 2.0.9, not the 2.0.8 offered"); },
         "the unpacked app is version 2.0.9, not the 2.0.8 offered",
         "The update could not be installed.\n\nThe unpacked app is version 2.0.9, not the 2.0.8 offered."},
        {"broke off", [](FakeXpc&) {}, [this](FakeXpcConnection& c) { c.fail(interrupted()); },
         "NORV's updater service did not answer (Couldn\u2019t communicate with a helper application.)",
         "The update could not be installed.\n\nNORV's updater service did not answer (Couldn\u2019t communicate with a "
         "helper application.)."},
        {"no remote object", [](FakeXpc& x) { x.setGivesRemoteObject(false); }, [](FakeXpcConnection&) {},
         "NORV's updater service is missing from this build",
         "The update could not be installed.\n\nNORV's updater service is missing from this build."},
        {"remote object of another protocol", [](FakeXpc& x) { x.setRemoteObjectConforms(false); },
         [](FakeXpcConnection&) {}, "NORV's updater service is missing from this build",
         "The update could not be installed.\n\nNORV's updater service is missing from this build."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newRun();
        xpc = std::make_shared<FakeXpc>();
        c.setUp(*xpc);
        makeController();

        reachInstall(false);
        // Even where no remote object can be had, one connection has been made, and it must be
        // invalidated like the others.
        c.answer(*connection());
        queue->runUntilIdle();

        EXPECT_EQ(log->lines().back(), "[update] not installed: " + c.text);
        EXPECT_EQ(controller->flow().state, state(Status::failed, "2.0.8"));
        EXPECT_FALSE(controller->flow().installing);
        EXPECT_FALSE(std::filesystem::exists(zipPath()));
        EXPECT_FALSE(application->terminated());
        EXPECT_TRUE(connection()->isInvalidated());
        auto alert = alerts->last();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText(), "Update NORV");
        EXPECT_EQ(alert->informativeText(), c.alertText);
        EXPECT_EQ(alert->sheetParent(), main);
    }
}

TEST_F(UpdateControllerInstallTest, OnlyTheFirstAnswerCounts) {
    // A reply, then the error that the invalidation causes.
    reachInstall(false);
    connection()->reply(std::nullopt);
    // The late error reaches the handler after the reply has settled the request. It must neither
    // report a failure nor undo the quitting.
    connection()->failLate(interrupted());
    queue->runUntilIdle();
    EXPECT_EQ(application->terminateCount(), 1);
    EXPECT_TRUE(log->linesStartingWith("[update] not installed").empty());

    // The service crashes, then a late error and a late reply arrive.
    newRun();
    xpc = std::make_shared<FakeXpc>();
    makeController();
    reachInstall(false);
    // Taken before the crash, so the difference of one below counts the failure alert alone and
    // would expose a second one from the late answers.
    const std::size_t shown = alerts->shown().size();
    connection()->fail(interrupted());
    connection()->failLate(PlatformError{"NSCocoaErrorDomain", 4099, "The connection was invalidated."});
    connection()->reply(std::nullopt);
    queue->runUntilIdle();
    EXPECT_EQ(log->linesStartingWith("[update] not installed"),
              std::vector<std::string>{"[update] not installed: NORV's updater service did not answer "
                                       "(Couldn\u2019t communicate with a helper application.)"});
    EXPECT_EQ(alerts->shown().size(), shown + 1);
    EXPECT_EQ(application->terminateCount(), 1);  // from the first part only
    // Late answers must not invalidate the connection again.
    EXPECT_EQ(connection()->invalidateCount(), 1);
}

TEST_F(UpdateControllerInstallTest, AQuietInstallThatFailsShowsNothingAndTheNextOneIsANewRequest) {
    reachInstall(true);
    // Leaves just the states reported after the install request, which must be the single change
    // to failed.
    pageStates.clear();

    connection()->reply("the bundle is not code-signed");
    queue->runUntilIdle();

    EXPECT_EQ(log->lines().back(), "[update] not installed: the bundle is not code-signed");
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::failed, "2.0.8")});
    EXPECT_TRUE(alerts->shown().empty());

    // The failed attempt leaves nothing to resume from: feed, archive and service request are all
    // gone through again, on a second connection with one message of its own.
    controller->handle("install");
    answerFeed(200, offer.feed());
    finishDownload(offer.body);
    EXPECT_EQ(xpc->connections().size(), 2u);
    EXPECT_EQ(xpc->lastConnection()->messages().size(), 1u);
}

TEST_F(UpdateControllerInstallTest, AnAnswerForAControllerThatIsGoneDoesNothing) {
    reachInstall(false);
    // Keeps the connection alive past the controller, so the reply can still be delivered once the
    // controller is destroyed.
    auto made = connection();
    controller.reset();

    made->reply(std::nullopt);
    queue->runUntilIdle();

    EXPECT_FALSE(application->terminated());
}

}  // namespace
}  // namespace norv
