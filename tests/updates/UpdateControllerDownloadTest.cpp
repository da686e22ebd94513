// The offer and its "Later", the archive download with its progress sheet, the verification of
// the finished file, the failure step and the install offer.
#include <fstream>

#include <gtest/gtest.h>

#include "UpdateControllerRig.h"
#include "platform/HttpError.h"

namespace norv {
namespace {

// Drives the update controller from a found offer to the point where an install could begin, with
// fake alerts, HTTP sessions, windows and a virtual clock in place of the real ones. A test feeds
// the controller a check result, presses alert buttons by title, plays the server through the
// download task and then drains the queue, since the outcome of a download is read after
// runUntilIdle(). Results are judged by the last log line, the flow state, the alerts shown and
// whether the archive exists at zipPath(). The later-date in the defaults links separate checks,
// because it decides whether an automatic one may ask.
class UpdateControllerDownloadTest : public UpdateControllerRig {
protected:
    // Member initialisers run before this body, so main already exists here. With a main window
    // set, alerts open as sheets on it; the test without a window takes it away again.
    UpdateControllerDownloadTest() { windows->setMainWindow(main); }

    std::shared_ptr<FakeAlert> offerAlert() const { return alerts->withMessage("NORV 2.0.8 is available"); }
    // The progress alert is made for every download, also one that never shows it.
    std::shared_ptr<FakeAlert> progressAlert() const {
        // The last match wins, so after several downloads against the same alert list the newest
        // progress alert is returned. A null result means no download got as far as making one.
        std::shared_ptr<FakeAlert> found;
        for (const auto& alert : alerts->made()) {
            if (alert->messageText() == "Downloading NORV 2.0.8\u2026") found = alert;
        }
        return found;
    }
    std::shared_ptr<FakeAlert> installOffer() const { return alerts->withMessage("NORV 2.0.8 is ready to install"); }

    // A menu check that finds the offer and answers it with "Download".
    void acceptOffer() {
        // An ASSERT in a helper leaves the helper and not the calling test, so a test carries on
        // after a missing offer with the failure recorded.
        checkAndFind(Reason::menu, offer);
        ASSERT_TRUE(offerAlert());
        offerAlert()->press("Download");
    }
    std::shared_ptr<FakeHttpSession> lastSession() const {
        auto sessions = http->sessions();
        return sessions.empty() ? nullptr : sessions.back();
    }
    std::string readZip() const {
        // Binary mode keeps the bytes as they are on disk, which the comparison with the announced
        // body depends on.
        std::ifstream in(zipPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>("main");
    // Its body is 1048576 bytes long, the figure behind the sizes, fractions and messages expected
    // below. Being const, it is copied by tests that need another size or a damaged body.
    const TestArchiveOffer offer = TestArchiveOffer::of("2.0.8");
};

TEST_F(UpdateControllerDownloadTest, AnAutomaticOfferWaitsUntilThePageHasLoaded) {
    // With the page not loaded, the automatic check still records the version as available, but it
    // makes no alert at all, not even one kept back for later.
    controller->pageReady = [] { return false; };

    checkAndFind(Reason::automatic, offer);

    EXPECT_EQ(log->lines().back(),
              "[update] 2.0.8 available (running 2.0.7); the page has not loaded, nothing asks yet");
    EXPECT_TRUE(alerts->made().empty());
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));

    // A check someone asked for asks all the same.
    checkAndFind(Reason::menu, offer);
    EXPECT_TRUE(offerAlert());
}

TEST_F(UpdateControllerDownloadTest, ALaterDateSilencesAutomaticOffersUntilItPasses) {
    // 2023-11-14T22:13:20Z is the virtual clock's start.
    defaults->setDate("norv.update.laterUntil", Date{clock->now().timeIntervalSinceReferenceDate + 3600});

    checkAndFind(Reason::automatic, offer);
    EXPECT_EQ(log->lines().back(), "[update] 2.0.8 available; asking later (until 2023-11-14 23:13:20 +0000)");
    EXPECT_TRUE(alerts->made().empty());

    // The stored date is still in the future here, so a menu check has to ignore it and ask.
    checkAndFind(Reason::menu, offer);
    EXPECT_EQ(log->lines().back(), "[update] 2.0.8 available (running 2.0.7); asking");
    ASSERT_TRUE(offerAlert());
    // Pressing "Later" stores a new date a day ahead, which is why the date is overwritten before
    // the next check.
    offerAlert()->press("Later");

    // From the stored moment on, automatic offers ask again.
    defaults->setDate("norv.update.laterUntil", clock->now());
    checkAndFind(Reason::automatic, offer);
    EXPECT_EQ(log->lines().back(), "[update] 2.0.8 available (running 2.0.7); asking");
}

TEST_F(UpdateControllerDownloadTest, TheOfferNamesBothVersionsAndTheSizeInWholeMegabytes) {
    struct Case {
        std::int64_t size;
        std::string megabytes;
    };
    // The sizes pin down the rounding, with 1048576 bytes to the megabyte. 50000000 bytes are
    // about 47.68 and must read 48, so the fraction is not simply cut off; 2621440 bytes are
    // exactly 2.5 and must read 2, so a half goes to the even neighbour.
    for (const Case& c : std::vector<Case>{{50000000, "48"}, {1048576, "1"}, {1073741824, "1024"}, {2621440, "2"}}) {
        SCOPED_TRACE(c.size);
        newRun();
        TestArchiveOffer announced = offer;
        // Just the announced size changes and the body stays as it was, which does no harm because
        // the offer is answered with "Later" and nothing is downloaded.
        announced.announcedSize = c.size;

        checkAndFind(Reason::menu, announced);

        auto alert = offerAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->informativeText(), "You have NORV 2.0.7. Download the update now? It is " + c.megabytes +
                                                " MB; NORV keeps working while it downloads.");
        EXPECT_EQ(alert->buttons(), (std::vector<std::string>{"Download", "Later"}));
        EXPECT_EQ(alert->sheetParent(), main);
        alert->press("Later");
    }
}

TEST_F(UpdateControllerDownloadTest, LaterKeepsTheOfferAvailableAndAutomaticChecksQuietForADay) {
    checkAndFind(Reason::automatic, offer);
    offerAlert()->press("Later");

    EXPECT_EQ(log->lines().back(), "[update] later");
    // "Later" stores now plus 86400 seconds, one day. The state stays available, so the update can
    // still be taken up during the quiet time.
    EXPECT_EQ(defaults->date("norv.update.laterUntil"), (Date{clock->now().timeIntervalSinceReferenceDate + 86400}));
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));
    EXPECT_TRUE(http->sessions().empty());

    const std::size_t shown = alerts->shown().size();
    // One second short of the day the automatic check must stay silent, and the single second
    // added afterwards reaches the stored date exactly and makes it ask. Together the two steps
    // fix the limit to the second.
    queue->advance(Seconds(86399));
    checkAndFind(Reason::automatic, offer);
    EXPECT_EQ(alerts->shown().size(), shown);
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));

    queue->advance(Seconds(1));
    checkAndFind(Reason::automatic, offer);
    EXPECT_EQ(alerts->shown().size(), shown + 1);
}

TEST_F(UpdateControllerDownloadTest, DownloadWhileAReadIsUnderWayIsSkipped) {
    checkAndFind(Reason::automatic, offer);
    // Starts a second read and leaves it unanswered while the first offer is still open, so the
    // press on "Download" meets a busy controller. The press is dropped, not queued: no session is
    // made and the state remains available.
    controller->read(Reason::automatic);

    offerAlert()->press("Download");

    EXPECT_EQ(log->lines().back(), "[update] download skipped: busy");
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_TRUE(http->sessions().empty());
}

TEST_F(UpdateControllerDownloadTest, AnAcceptedOfferDownloadsWithAProgressSheetAndOffersTheVerifiedFile) {
    acceptOffer();

    EXPECT_EQ(controller->flow().state, state(Status::installing, "2.0.8"));
    // The state and the log line are checked before the queue runs, so pressing "Download" has to
    // start the download at once.
    EXPECT_EQ(log->lines().back(), "[update] downloading " + offer.zipURL() + " (1048576 bytes)");

    auto progress = progressAlert();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->informativeText(), "NORV keeps working while it downloads.");
    EXPECT_EQ(progress->buttons(), std::vector<std::string>{"Cancel"});
    EXPECT_EQ(progress->sheetParent(), main);
    ASSERT_TRUE(progress->progressBar());
    EXPECT_EQ(progress->accessorySize().width, 300);
    EXPECT_EQ(progress->accessorySize().height, 20);
    // The bar runs from 0 to 1, so its value is the fraction loaded and needs no rescaling when
    // the archive size changes.
    EXPECT_EQ(progress->progressBar()->minValue(), 0);
    EXPECT_EQ(progress->progressBar()->maxValue(), 1);

    auto session = lastSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->configuration().timeoutIntervalForRequest, Seconds(60));
    EXPECT_EQ(session->configuration().timeoutIntervalForResource, Seconds(1800));
    // Delegate calls must arrive on the controller's own queue. That is also why the tests drain
    // this queue after playing a server answer.
    EXPECT_EQ(session->delegateQueue(), queue.get());
    auto task = downloadTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isResumed());
    EXPECT_EQ(task->request().url.absoluteString(), offer.zipURL());
    EXPECT_EQ(task->request().httpMethod, "GET");
    // Bypassing the local cache makes the archive come from the server, not from a stored response
    // for the same address.
    EXPECT_EQ(task->request().cachePolicy, HttpCachePolicy::reloadIgnoringLocalCacheData);
    EXPECT_EQ(task->request().timeoutInterval, Seconds(60));
    EXPECT_TRUE(task->request().allHTTPHeaderFields.empty());

    // A response without a length is measured against the feed's size.
    task->progress(262144, HttpDownloadDelegate::transferSizeUnknown);
    queue->runUntilIdle();
    EXPECT_DOUBLE_EQ(progress->progressBar()->value(), 0.25);

    task->finish(200, offer.body);
    queue->runUntilIdle();

    EXPECT_FALSE(progress->isOpen());
    // An orderly end must not pass through cancellation, which would be a different outcome with
    // its own log line.
    EXPECT_FALSE(task->isCancelled());
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_TRUE(logged("[update] download verified: size and SHA-512 match the feed"));
    EXPECT_EQ(readZip(), offer.body);
    // The finished session has to be invalidated and has to let go of its delegate, or the objects
    // of one download would stay around after it.
    EXPECT_TRUE(session->isInvalidated());
    EXPECT_FALSE(session->delegate());

    auto install = installOffer();
    ASSERT_TRUE(install);
    EXPECT_EQ(install->informativeText(), "NORV quits, installs the update and reopens by itself. Install now?");
    EXPECT_EQ(install->buttons(), (std::vector<std::string>{"Install and Relaunch", "Later"}));
    EXPECT_EQ(install->sheetParent(), main);
    // The state remains installing after the download is done, and that is what refuses the menu
    // check below until the install offer is answered.
    EXPECT_EQ(controller->flow().state, state(Status::installing, "2.0.8"));

    // While the install offer is open, every check is refused.
    controller->read(Reason::menu);
    EXPECT_EQ(log->lines().back(), "[update] menu check: an install is under way");
}

TEST_F(UpdateControllerDownloadTest, TheDigestTakenWhileDownloadingStandsInForReadingTheArchiveAgain) {
    // The archive on disk is not the announced one, but the session claims it wrote the announced
    // digest: the verifier takes that claim for the file the download moved into place.
    TestArchiveOffer tampered = offer;
    // Flipping one bit leaves the length at 1048576, so the size check passes and the digest alone
    // can tell the two bodies apart.
    tampered.body[1000] ^= 1;
    acceptOffer();
    // The claim has to be in place before the download finishes, because the verification follows
    // from that finish.
    downloadTask()->claimWrittenSha512(Sha512::hash(asBytes(offer.body)));
    finishDownload(tampered.body);
    EXPECT_TRUE(logged("[update] download verified: size and SHA-512 match the feed"));
}

TEST_F(UpdateControllerDownloadTest, FailedDownloadsAreReportedAndLeaveNoArchiveToInstall) {
    TestArchiveOffer tampered = offer;
    tampered.body[1000] ^= 1;
    struct Case {
        std::string name;
        // Plays the server's side on a task that is already resumed. The loop drains the queue
        // afterwards, so a case does not have to.
        std::function<void(FakeHttpTask&)> play;
        std::string logText;
        std::string alertText;
        // What must lie at zipPath() afterwards: nullopt for no file, otherwise the exact content.
        // The 404 case alone expects one, since the error body was moved into place before the
        // status was judged and is not removed by the failure step.
        std::optional<std::string> zipAfter;
    };
    // Used in both the log and the alert. Failures to download repeat their reason unchanged in
    // the alert, whereas a refused archive gets a capital letter and a full stop there.
    const std::string tooLong = "the download is longer than the update feed says";
    const std::vector<Case> cases = {
        {"one byte too many",
         [this](FakeHttpTask& task) { task.progress(offer.size() + 1, HttpDownloadDelegate::transferSizeUnknown); },
         "download failed: " + tooLong, "The update could not be downloaded.\n\n" + tooLong, std::nullopt},
        {"404", [](FakeHttpTask& task) { task.finish(404, "not here"); },
         "download failed: HTTP 404 from the update server",
         "The update could not be downloaded.\n\nHTTP 404 from the update server", "not here"},
        {"time-out",
         [](FakeHttpTask& task) { task.failDownload(HttpError::make(HttpError::timedOut, "The request timed out.")); },
         "download failed: The request timed out.", "The update could not be downloaded.\n\nThe request timed out.",
         std::nullopt},
        {"other digest", [&tampered](FakeHttpTask& task) { task.finish(200, tampered.body); },
         "download refused: the download's SHA-512 does not match the feed",
         "The update could not be verified and was discarded.\n\nThe download's SHA-512 does not match the feed.",
         std::nullopt},
        {"short", [this](FakeHttpTask& task) { task.finish(200, offer.body.substr(1)); },
         "download refused: the download is 1048575 bytes, the feed says 1048576",
         "The update could not be verified and was discarded.\n\nThe download is 1048575 bytes, the feed says 1048576.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newRun();
        // Clears what an earlier case left, such as the body of the 404, so the check on the file
        // below speaks for the current case.
        std::filesystem::remove(zipPath());
        acceptOffer();
        auto task = downloadTask();
        ASSERT_TRUE(task);

        c.play(*task);
        queue->runUntilIdle();

        EXPECT_EQ(log->lines().back(), "[update] " + c.logText);
        EXPECT_EQ(controller->flow().state, state(Status::failed, "2.0.8"));
        // The installing flag has to fall together with the state, or later checks would still be
        // refused as if an install were under way.
        EXPECT_FALSE(controller->flow().installing);
        EXPECT_FALSE(progressAlert()->isOpen());
        auto alert = alerts->last();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->messageText(), "Update NORV");
        EXPECT_EQ(alert->informativeText(), c.alertText);
        EXPECT_EQ(alert->sheetParent(), main);
        EXPECT_FALSE(installOffer());
        EXPECT_EQ(std::filesystem::exists(zipPath()), c.zipAfter.has_value());
        if (c.zipAfter) {
            EXPECT_EQ(readZip(), *c.zipAfter);
        }
    }
    EXPECT_TRUE(downloadTask()->isResumed());

    // The body an HTTP error left behind goes at the next start.
    newRun();
    acceptOffer();
    downloadTask()->finish(404, "not here");
    queue->runUntilIdle();
    ASSERT_TRUE(std::filesystem::exists(zipPath()));
    newRun();
    // Start-up does the clearing: the file is still there after the 404 and must be gone once
    // start() has returned.
    controller->start();
    EXPECT_FALSE(std::filesystem::exists(zipPath()));
}

TEST_F(UpdateControllerDownloadTest, TooLongIsCutOffAtOnceNotAtTheEnd) {
    acceptOffer();
    auto task = downloadTask();
    // Exactly the announced 1048576 bytes are allowed. One byte more cancels the task while it is
    // still running, so an overlong body is not loaded to its end first.
    task->progress(offer.size(), HttpDownloadDelegate::transferSizeUnknown);
    queue->runUntilIdle();
    EXPECT_FALSE(task->isCancelled());

    task->progress(offer.size() + 1, HttpDownloadDelegate::transferSizeUnknown);
    queue->runUntilIdle();
    EXPECT_TRUE(task->isCancelled());
}

TEST_F(UpdateControllerDownloadTest, CancelOnTheProgressSheetStopsTheDownloadWithoutAnAlert) {
    acceptOffer();
    auto task = downloadTask();
    // Counted after the offer has been shown, so an equal count at the end proves that cancelling
    // added no alert.
    const std::size_t shown = alerts->shown().size();

    progressAlert()->press("Cancel");
    // The task is cancelled within the button press itself, while the log line, the state and the
    // clean-up are checked after the queue has run.
    EXPECT_TRUE(task->isCancelled());
    queue->runUntilIdle();

    EXPECT_EQ(log->lines().back(), "[update] download cancelled");
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));
    EXPECT_FALSE(controller->flow().installing);
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_EQ(alerts->shown().size(), shown);
    EXPECT_FALSE(std::filesystem::exists(zipPath()));
}

TEST_F(UpdateControllerDownloadTest, AQuietDownloadThatFailsShowsNothingAndMayBeAskedForAgain) {
    // With a page that draws the update state, the offer and the progress stay off the screen. The
    // progress alert is still made but not shown.
    controller->pageDraws = [] { return true; };
    checkAndFind(Reason::page, offer);
    controller->handle("install");
    // An install asked for by the page reads the feed again before it downloads, so a second
    // answer is needed here.
    answerFeed(200, offer.feed());
    ASSERT_TRUE(progressAlert());
    EXPECT_EQ(progressAlert()->presentation(), FakeAlert::Presentation::notShown);
    // Drops the states sent on the way here, so the comparison below sees what the failure alone
    // reports: one change to failed.
    pageStates.clear();

    // The text is 34 bytes long, the number expected in the log. With status 200 it counts as a
    // finished download and fails in the verification.
    downloadTask()->finish(200, "not the archive, and far too short");
    queue->runUntilIdle();

    EXPECT_EQ(log->lines().back(),
              "[update] download refused: the download is 34 bytes, the feed says 1048576");
    EXPECT_EQ(pageStates, std::vector<UpdateState>{state(Status::failed, "2.0.8")});
    EXPECT_TRUE(alerts->shown().empty());

    const std::size_t requests = feedRequestCount();
    controller->handle("install");
    // A failed state does not block another try. The request starts with a fresh read of the feed,
    // and the state turns to installing before that read is answered.
    EXPECT_EQ(feedRequestCount(), requests + 1);
    EXPECT_EQ(controller->flow().state, state(Status::installing, "2.0.8"));
}

TEST_F(UpdateControllerDownloadTest, WithoutAWindowTheDownloadShowsNoProgressAndTheAlertsRunAppModal) {
    windows->setMainWindow(nullptr);
    // A window that exists but is not visible must not serve as a parent for sheets.
    windows->add("hidden", false);
    std::vector<std::string> modal;
    // Has to be installed before the check, since an app-modal alert is answered while it is being
    // shown. The first button of the offer is "Download", and the second of the install offer is
    // "Later", so the run ends without asking the updater service.
    alerts->respondToModal([&modal](FakeAlert& alert) {
        modal.push_back(alert.messageText());
        return alert.messageText() == "NORV 2.0.8 is ready to install" ? ModalResponses::secondButton
                                                                        : ModalResponses::firstButton;
    });

    checkAndFind(Reason::menu, offer);
    ASSERT_TRUE(progressAlert());
    EXPECT_EQ(progressAlert()->presentation(), FakeAlert::Presentation::notShown);
    downloadTask()->finish(200, offer.body);
    queue->runUntilIdle();

    // The progress alert is missing from this list because without a window it is not run at all.
    EXPECT_EQ(modal, (std::vector<std::string>{"NORV 2.0.8 is available", "NORV 2.0.8 is ready to install"}));
}

TEST_F(UpdateControllerDownloadTest, LaterOnTheInstallOfferDiscardsTheDownload) {
    acceptOffer();
    downloadTask()->finish(200, offer.body);
    queue->runUntilIdle();
    ASSERT_TRUE(std::filesystem::exists(zipPath()));

    installOffer()->press("Later");

    EXPECT_EQ(log->lines().back(), "[update] later; download discarded");
    EXPECT_FALSE(std::filesystem::exists(zipPath()));
    // "Later" on the install offer sets the same one-day silence as on the first offer. The
    // archive is deleted, so taking the update up again means a new download.
    EXPECT_EQ(defaults->date("norv.update.laterUntil"), (Date{clock->now().timeIntervalSinceReferenceDate + 86400}));
    EXPECT_EQ(controller->flow().state, state(Status::available, "2.0.8"));
    EXPECT_FALSE(controller->flow().installing);
    EXPECT_TRUE(xpc->connections().empty());
}

TEST_F(UpdateControllerDownloadTest, ADownloadOutlivingItsControllerEndsAndLetsGo) {
    acceptOffer();
    auto task = downloadTask();
    // Held weakly so that the test does not keep the session alive itself; expired() then shows
    // that nobody else does either.
    std::weak_ptr<FakeHttpSession> session = lastSession();

    // Destroys the controller in mid-download. The queue still has to run, so whatever is pending
    // there must cope with its controller being gone.
    controller.reset();
    queue->runUntilIdle();

    EXPECT_TRUE(task->isCancelled());
    EXPECT_TRUE(session.expired());
    EXPECT_FALSE(std::filesystem::exists(zipPath()));
}

}  // namespace
}  // namespace norv
