// The feed check: its request, the refusals of the flow, the evaluation of the response, the
// result for each reason and the page's update actions.
#include <gtest/gtest.h>

#include "UpdateControllerRig.h"
#include "platform/HttpError.h"

namespace norv {
namespace {

// Drives the controller through a read or a page action, answers the feed request by hand, then
// compares the log, the states the page received and the alerts. The rig runs as 2.0.7, as the
// expected log lines show.
class UpdateControllerCheckTest : public UpdateControllerRig {
protected:
    UpdateControllerCheckTest() {
        // Offers are answered "Later" unless a test says otherwise.
        alerts->respondToModal([](FakeAlert&) { return ModalResponses::secondButton; });
    }
    // One patch step above the running 2.0.7, so this feed counts as an offer. Tests copy it to
    // vary a single field.
    const TestArchiveOffer newer = TestArchiveOffer::of("2.0.8");
};

// The request is examined before it is answered. The time of the last check is therefore stored
// when the request goes out, not when a result arrives, and a check that fails afterwards has
// counted as one. A pre-release version such as 2.0.8-beta.1 goes into the User-Agent and the log
// line in full.
TEST_F(UpdateControllerCheckTest, TheFeedRequestIgnoresTheCacheTimesOutAndNamesTheRunningVersion) {
    for (std::string running : {"2.0.7", "2.0.8-beta.1"}) {
        SCOPED_TRACE(running);
        bundle->setInfoString("CFBundleShortVersionString", running);
        log->clear();

        controller->read(Reason::menu);

        const HttpRequest& request = feedRequest()->request();
        EXPECT_TRUE(feedRequest()->isResumed());
        EXPECT_EQ(request.httpMethod, "GET");
        EXPECT_EQ(request.url, UpdateFeed::feedURL());
        EXPECT_EQ(request.cachePolicy, HttpCachePolicy::reloadIgnoringLocalCacheData);
        EXPECT_EQ(request.timeoutInterval, Seconds(15));
        // A feed beyond this limit ends as a transport error, which the failure table below
        // expects to be reported as an unreadable feed.
        EXPECT_EQ(request.maximumBodyBytes, 65536);
        EXPECT_EQ(request.value("User-Agent"), "NORV/" + running + " macOS");
        EXPECT_EQ(request.allHTTPHeaderFields.size(), 1u);
        EXPECT_EQ(defaults->date("norv.update.lastCheck"), clock->now());
        EXPECT_EQ(log->lines(), std::vector<std::string>{"[update] checking " +
                                                         UpdateFeed::feedURL().absoluteString() + " (running " +
                                                         running + ", menu)"});
        // Ends the read. Without an answer the next round would join this check instead of making
        // a request of its own.
        answerFeed(404, "");
    }
}

// A missing version and one that does not parse, such as "v2", are treated alike: with nothing to
// compare against, no request is made. The last check time stays unset and the flow does not
// remain in its reading state, so a later check is not blocked.
TEST_F(UpdateControllerCheckTest, WithoutAReadableVersionNothingIsChecked) {
    for (const std::optional<std::string>& version : {std::optional<std::string>(), std::optional<std::string>("v2")}) {
        SCOPED_TRACE(version.value_or("missing"));
        if (version) {
            bundle->setInfoString("CFBundleShortVersionString", *version);
        } else {
            bundle->removeInfoValue("CFBundleShortVersionString");
        }
        log->clear();
        pageStates.clear();

        controller->handle("check");

        EXPECT_EQ(log->lines(), std::vector<std::string>{"[update] this build has no readable version; not checking"});
        EXPECT_EQ(feedRequestCount(), 0u);
        EXPECT_FALSE(defaults->date("norv.update.lastCheck"));
        EXPECT_FALSE(controller->flow().reading);
        // The page's action is answered all the same.
        EXPECT_EQ(pageStates, std::vector<UpdateState>{UpdateState::idle()});
    }
}

// Plays seven failures for three reasons, 21 runs in all. The log line is the same whatever the
// reason; only the alert and the page's states differ. The status is judged before the body, so a
// 500 fails even with a valid feed, and a response cut off for its length is reported as a
// malformed feed rather than as a connection problem.
TEST_F(UpdateControllerCheckTest, FailedChecksAlertOnlyForTheMenuAndStaySilentWhenAutomatic) {
    struct Failure {
        std::string name;
        std::function<void(FakeHttpTask&)> answer;
        std::string line;
        std::string alertText;
    };
    const std::vector<Failure> failures = {
        {"transport", [](FakeHttpTask& task) { task.fail(HttpError::make(HttpError::notConnectedToInternet, "The Internet connection appears to be offline.")); },
         "[update] check failed: The Internet connection appears to be offline.",
         "NORV could not check for updates. Check the internet connection and try again."},
        {"404", [](FakeHttpTask& task) { task.respond(404, "no such file"); }, "[update] check failed: HTTP 404",
         "NORV could not check for updates (HTTP 404). Try again later."},
        {"500 with a valid feed", [this](FakeHttpTask& task) { task.respond(500, newer.feed()); },
         "[update] check failed: HTTP 500", "NORV could not check for updates (HTTP 500). Try again later."},
        {"not a feed", [](FakeHttpTask& task) { task.respond(200, "<html>maintenance</html>"); },
         "[update] the feed is not in the expected form",
         "NORV could not read the update information. Try again later."},
        {"empty", [](FakeHttpTask& task) { task.respond(200, ""); }, "[update] the feed is not in the expected form",
         "NORV could not read the update information. Try again later."},
        {"cut off past the feed's size limit",
         [](FakeHttpTask& task) { task.fail(HttpError::make(HttpError::dataLengthExceedsMaximum, "The response is longer than allowed.")); },
         "[update] the feed is not in the expected form",
         "NORV could not read the update information. Try again later."},
        {"not UTF-8", [this](FakeHttpTask& task) { task.respond(200, newer.feed() + "# \xff\xfe\n"); },
         "[update] the feed is not in the expected form",
         "NORV could not read the update information. Try again later."},
    };
    for (const Failure& failure : failures) {
        for (Reason reason : {Reason::menu, Reason::page, Reason::automatic}) {
            SCOPED_TRACE(failure.name + ", reason " + std::to_string(static_cast<int>(reason)));
            newRun();
            // Alerts from earlier combinations can still be in the list, so the checks below
            // compare with this count.
            const std::size_t alertsBefore = alerts->shown().size();

            controller->read(reason);
            failure.answer(*feedRequest());
            // The failure is played on the task directly, so the queue is run by hand to let the
            // controller handle it.
            queue->runUntilIdle();

            // Automatic failures are silent to the user only; they are logged like the others.
            EXPECT_EQ(log->lines().back(), failure.line);
            auto shown = alerts->shown();
            if (reason == Reason::menu) {
                EXPECT_EQ(pageStates, (std::vector<UpdateState>{state(Status::checking), state(Status::failed)}));
                ASSERT_EQ(shown.size(), alertsBefore + 1);
                EXPECT_EQ(shown.back()->messageText(), "Update NORV");
                EXPECT_EQ(shown.back()->informativeText(), failure.alertText);
                EXPECT_EQ(shown.back()->buttons(), std::vector<std::string>{"OK"});
                EXPECT_EQ(shown.back()->style(), AlertStyle::informational);
                EXPECT_EQ(shown.back()->presentation(), FakeAlert::Presentation::modal);
            } else if (reason == Reason::page) {
                // The page shows the failure itself, so its check changes the state as the menu's
                // does but raises no alert.
                EXPECT_EQ(pageStates, (std::vector<UpdateState>{state(Status::checking), state(Status::failed)}));
                EXPECT_EQ(shown.size(), alertsBefore);
            } else {
                // An automatic check does not even announce that it is checking, so a failed one
                // leaves no trace on the page.
                EXPECT_TRUE(pageStates.empty());
                EXPECT_EQ(shown.size(), alertsBefore);
            }
        }
    }
}

// The hidden window is added first, so choosing the visible one shows that visibility decides and
// not the order. Once a main window is set it takes precedence, even when it is the hidden one.
TEST_F(UpdateControllerCheckTest, TheMenuAlertIsASheetWhenThereIsAWindow) {
    auto hidden = windows->add("hidden", false);
    auto visible = windows->add("visible", true);

    controller->read(Reason::menu);
    answerFeed(404, "");

    ASSERT_TRUE(alerts->last());
    EXPECT_EQ(alerts->last()->presentation(), FakeAlert::Presentation::sheet);
    EXPECT_EQ(alerts->last()->sheetParent(), visible);

    windows->setMainWindow(hidden);
    controller->read(Reason::menu);
    answerFeed(404, "");
    EXPECT_EQ(alerts->last()->sheetParent(), hidden);
}

// A failed automatic check must not take away an offer the user can still act on: the state stays
// available with 2.0.8, where a failed check from the menu or the page would end as failed.
TEST_F(UpdateControllerCheckTest, AFailedAutomaticCheckKeepsWhatThePageShows) {
    // A page that draws the offer takes the place of the offer alert, which keeps the alert list
    // empty for the last check.
    controller->pageDraws = [] { return true; };
    checkAndFind(Reason::automatic, newer);
    ASSERT_EQ(pageStates, std::vector<UpdateState>{state(Status::available, "2.0.8")});

    controller->read(Reason::automatic);
    answerFeed(503, "");

    EXPECT_EQ(pageStates.size(), 1u);
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));
    EXPECT_TRUE(alerts->shown().empty());
}

TEST_F(UpdateControllerCheckTest, TheRunningVersionOnOfferIsCurrentAndTheMenuSaysSoAppModal) {
    windows->setMainWindow(windows->add());
    for (std::string offered : {"2.0.7", "2.0.7.0", "2.0.6"}) {
        SCOPED_TRACE(offered);
        log->clear();
        TestArchiveOffer offer = TestArchiveOffer::of("2.0.7");
        // Overrides just the version, so the rest of the feed stays the same in the three rounds.
        offer.version = offered;
        controller->read(Reason::menu);
        answerFeed(200, offer.feed());

        EXPECT_EQ(controller->flow().state, state(Status::current));
        EXPECT_EQ(log->lines().back(), "[update] 2.0.7 is current (feed offers " + offered + ")");
        auto alert = alerts->last();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText(), "You are running the latest version.");
        EXPECT_EQ(alert->informativeText(), "");
        EXPECT_TRUE(alert->buttons().empty());
        EXPECT_EQ(alert->presentation(), FakeAlert::Presentation::modal);
    }
    // The same outcome of an automatic check must add no alert, so the count is taken after the
    // menu's rounds.
    const std::size_t shown = alerts->shown().size();
    controller->read(Reason::automatic);
    answerFeed(200, TestArchiveOffer::of("2.0.7").feed());
    EXPECT_EQ(alerts->shown().size(), shown);
}

// An offer this system cannot run ends as current, not as available, so there is nothing for the
// page to install. Both reasons log the skip, but only the menu, where the user is waiting for an
// answer, explains it in an alert.
TEST_F(UpdateControllerCheckTest, ANewerVersionForANewerSystemIsSkipped) {
    systemInfo->setOperatingSystemVersion({12, 6, 1});
    TestArchiveOffer offer = newer;
    offer.minimumSystemVersion = "13.0";

    controller->read(Reason::automatic);
    answerFeed(200, offer.feed());
    const std::string skipped = "[update] 2.0.8 needs macOS 13.0; this Mac runs 12.6.1; skipped";
    EXPECT_EQ(log->lines().back(), skipped);
    EXPECT_EQ(controller->flow().state, state(Status::current));
    EXPECT_TRUE(alerts->shown().empty());

    controller->read(Reason::menu);
    answerFeed(200, offer.feed());
    EXPECT_EQ(log->lines().back(), skipped);
    EXPECT_EQ(controller->flow().state, state(Status::current));
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->last()->messageText(), "Update NORV");
    EXPECT_EQ(alerts->last()->informativeText(),
              "NORV 2.0.8 needs macOS 13.0 or later. This Mac stays on NORV 2.0.7.");

    // On a new enough system the same feed is an offer.
    systemInfo->setOperatingSystemVersion({13, 0, 0});
    // The minimum is inclusive: 13.0.0 satisfies "13.0".
    controller->read(Reason::automatic);
    answerFeed(200, offer.feed());
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));
}

// Joining sends no second request but raises the running check to a menu check. The page hears at
// once that a check is running, and the failure then sets the failed state and alerts, neither of
// which the automatic check would have done.
TEST_F(UpdateControllerCheckTest, AMenuRequestJoinsARunningAutomaticCheckAndItsResultAlerts) {
    controller->read(Reason::automatic);
    EXPECT_TRUE(pageStates.empty());

    controller->read(Reason::menu);

    EXPECT_EQ(log->lines().back(), "[update] menu check: joins the check already running");
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::checking)});
    EXPECT_EQ(feedRequestCount(), 1u);

    answerFeed(404, "");
    EXPECT_EQ(controller->flow().state, state(Status::failed));
    ASSERT_TRUE(alerts->last());
    EXPECT_EQ(alerts->last()->informativeText(), "NORV could not check for updates (HTTP 404). Try again later.");
}

// Goes through three refusals in turn, each building on the state the one before it left: nothing
// to install, a check already running, and an install under way.
TEST_F(UpdateControllerCheckTest, RefusedRequestsNameTheReasonAndWhy) {
    // "install" with nothing installable.
    controller->read(Reason::menu);
    answerFeed(200, TestArchiveOffer::of("2.0.7").feed());
    pageStates.clear();
    controller->handle("install");
    EXPECT_EQ(log->lines().back(), "[update] install check: nothing to install");
    // The refused action is still answered with the unchanged state, so the page is not left
    // waiting.
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::current)});

    // "install" while another read runs and no version is known: dropped.
    controller->read(Reason::automatic);
    controller->handle("install");
    EXPECT_EQ(log->lines().back(), "[update] install check: joins the check already running");
    // One request is the menu's and one the automatic check's; the install added none.
    EXPECT_EQ(feedRequestCount(), 2u);
    answerFeed(404, "");
    // The check kept its automatic reason, so its failure leaves the state at current. Had the
    // install taken it over as a menu request does, the failure would have shown.
    EXPECT_EQ(controller->flow().state, state(Status::current));
    EXPECT_FALSE(http->lastTask()->kind() == FakeHttpTask::Kind::download);

    // Anything while an install is under way.
    controller->pageDraws = [] { return true; };
    checkAndFind(Reason::page, newer);
    // Installing reads the feed again first, so the install is under way only after the answer on
    // the next line.
    controller->handle("install");
    answerFeed(200, newer.feed());
    // The loop below relies on this; without an install under way its reads would be refused for
    // other reasons or not at all.
    ASSERT_TRUE(controller->flow().installing);
    const std::size_t requests = feedRequestCount();
    for (auto [reason, name] : std::vector<std::pair<Reason, std::string>>{
             {Reason::automatic, "automatic"}, {Reason::page, "page"}, {Reason::menu, "menu"}, {Reason::install, "install"}}) {
        controller->read(reason);
        EXPECT_EQ(log->lines().back(), "[update] " + name + " check: an install is under way");
    }
    EXPECT_EQ(feedRequestCount(), requests);
}

// Asking for the status returns the state without starting a check. An action is answered even
// when it changes nothing, which differs from the flow's own reports, where an unchanged state is
// not repeated.
TEST_F(UpdateControllerCheckTest, ThePageReceivesAStateAfterEachOfItsActions) {
    controller->handle("status");
    EXPECT_EQ(pageStates, std::vector<UpdateState>{UpdateState::idle()});
    EXPECT_EQ(feedRequestCount(), 0u);

    pageStates.clear();
    controller->handle("check");
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::checking)});
    // Joining the running check changes nothing, and the page hears the same state again.
    controller->handle("check");
    EXPECT_EQ(pageStates, (std::vector<UpdateState>{state(Status::checking), state(Status::checking)}));
    EXPECT_EQ(feedRequestCount(), 1u);
}

// A state is sent only when it differs from the last one. Automatic checks skip the checking
// state, so the page goes straight from 2.0.8 to 2.0.9 without losing the offer in between.
TEST_F(UpdateControllerCheckTest, ThePageHearsEachNewStateOnceAndInOrder) {
    controller->read(Reason::menu);
    answerFeed(200, newer.feed());
    EXPECT_EQ(pageStates, (std::vector<UpdateState>{state(Status::checking), state(Status::available, "2.0.8")}));

    // The same version written another way is no change.
    pageStates.clear();
    TestArchiveOffer sameVersion = newer;
    // Equal to 2.0.8 by number though not by text, so comparing the strings would send the page a
    // needless state.
    sameVersion.version = "2.0.8.0";
    controller->read(Reason::automatic);
    answerFeed(200, sameVersion.feed());
    EXPECT_TRUE(pageStates.empty());

    TestArchiveOffer later = TestArchiveOffer::of("2.0.9");
    controller->read(Reason::automatic);
    answerFeed(200, later.feed());
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::available, "2.0.9")});
}

// The flag proves that the controller consulted the page before leaving the offer to it, rather
// than skipping the alert for another reason.
TEST_F(UpdateControllerCheckTest, AnOfferFoundForAPageThatDrawsItIsLeftToThePage) {
    bool asked = false;
    controller->pageDraws = [&asked] {
        asked = true;
        return true;
    };

    controller->handle("check");
    answerFeed(200, newer.feed());

    EXPECT_TRUE(asked);
    EXPECT_EQ(pageStates, (std::vector<UpdateState>{state(Status::checking), state(Status::available, "2.0.8")}));
    EXPECT_EQ(log->lines().back(), "[update] 2.0.8 available (running 2.0.7); the page shows it");
    // Looks at the alerts made, not just those shown, so an alert that is built and then dropped
    // would fail as well.
    EXPECT_TRUE(alerts->made().empty());
}

// The page hears that the install has begun before the feed is answered. The answer confirms the
// same version, so no second state follows, and the download starts without an alert.
TEST_F(UpdateControllerCheckTest, ThePagesInstallDownloadsQuietly) {
    // With a main window there is something to attach an alert to, so the empty list at the end is
    // not for want of a parent.
    windows->setMainWindow(windows->add());
    controller->pageDraws = [] { return true; };
    checkAndFind(Reason::page, newer);
    pageStates.clear();

    controller->handle("install");
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::installing, "2.0.8")});
    answerFeed(200, newer.feed());

    EXPECT_TRUE(logged("[update] installing 2.0.8 (running 2.0.7), as the page asked"));
    EXPECT_TRUE(controller->flow().installing);
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::installing, "2.0.8")});
    ASSERT_TRUE(downloadTask());
    EXPECT_TRUE(controller->isDownloading());
    EXPECT_TRUE(alerts->shown().empty());
}

// The controller goes away while its request is pending. The late answer must not reach into the
// destroyed object, so neither an alert nor a state nor a log line may follow.
TEST_F(UpdateControllerCheckTest, AFeedAnswerForAControllerThatIsGoneIsDropped) {
    controller->read(Reason::menu);
    // Taken before the reset, so that the test holds the task itself and can still answer it
    // afterwards.
    auto request = feedRequest();
    const std::size_t lines = log->lines().size();
    controller.reset();

    request->respond(200, newer.feed());
    // Lets anything the answer queued run, since otherwise the checks below would pass before a
    // late handler had its turn.
    queue->runUntilIdle();

    EXPECT_TRUE(alerts->made().empty());
    // This state was sent when the check began; nothing has been added to it.
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::checking)});
    EXPECT_EQ(log->lines().size(), lines);
}

}  // namespace
}  // namespace norv
