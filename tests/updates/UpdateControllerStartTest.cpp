// Start: the report of the last update, the stale archive, the schedule of automatic checks,
// the activation check and the feed location with its override rules.
#include <fstream>

#include <gtest/gtest.h>

#include "UpdateControllerRig.h"
#include "update_core/UpdateResult.h"

namespace norv {
namespace {

// Adds to the rig what start works on: files in the support folder, which the controller reads,
// moves or deletes, and the application's change to active. Tests set up files and defaults first,
// then call `start()`, because the report and the stale archive are dealt with inside that call,
// without the queue having to run.
class UpdateControllerStartTest : public UpdateControllerRig {
protected:
    // The address read when no override is stored or a stored one is refused.
    std::string defaultFeed() const { return UpdateFeed::feedURL().absoluteString(); }
    // The closing word `automatic` is the reason for the check: the timer gives it, while a menu
    // check runs under `Reason::menu`.
    std::string checkingLine(const std::string& feed) const {
        return "[update] checking " + feed + " (running 2.0.7, automatic)";
    }

    // The folder is created first because an output stream makes no directories. The stream is a
    // temporary, so it is flushed and closed at the end of the statement and the content is on
    // disk before `start()` looks for it.
    void writeSupportFile(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(support());
        std::ofstream(support() / name, std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so comparing the result with real content also
    // proves that the file exists.
    std::string readSupportFile(const std::string& name) const {
        std::ifstream in(support() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Goes inactive first so that the second call is a real change even when the application was
    // active already. The queue then runs, so that work posted by the notification is done before
    // the test goes on.
    void becomeActive() {
        application->setActive(false);
        application->setActive(true);
        queue->runUntilIdle();
    }
};

TEST_F(UpdateControllerStartTest, NothingIsScheduledObservedOrReadBeforeStart) {
    writeSupportFile("update-result.json", "{}");
    // A stored last check is what makes an activation check possible at all; without one,
    // `becomeActive()` would prove nothing here.
    defaults->setDate("norv.update.lastCheck", Date{0});

    becomeActive();
    // Two days reach past both the 30 s timer and the daily one, had either been set.
    queue->advance(Seconds(2 * 86400));

    EXPECT_TRUE(queue->timers().empty());
    EXPECT_EQ(feedRequestCount(), 0u);
    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(std::filesystem::exists(support() / "update-result.json"));
}

TEST_F(UpdateControllerStartTest, ChecksThirtySecondsAfterStartThenDaily) {
    controller->start();

    // The whole log is compared, so a start without a report or a stale archive writes this one
    // line and no other.
    EXPECT_EQ(log->lines(),
              std::vector<std::string>{"[update] feed " + defaultFeed() + "; first check in 30 s, then daily"});
    auto timers = queue->timers();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].interval, Seconds(30));
    EXPECT_FALSE(timers[0].repeats);
    EXPECT_EQ(timers[1].interval, Seconds(86400));
    EXPECT_TRUE(timers[1].repeats);
    EXPECT_EQ(timers[1].tolerance, Seconds(600));

    // Without a stored last check, becoming active starts nothing: the first timer makes the
    // first check.
    becomeActive();
    // 29.5 s and then 0.5 s pin the first check to the 30 s mark itself: no request just before
    // it, one request on it.
    queue->advance(Seconds(29.5));
    EXPECT_EQ(feedRequestCount(), 0u);
    queue->advance(Seconds(0.5));
    ASSERT_EQ(feedRequestCount(), 1u);
    EXPECT_TRUE(logged(checkingLine(defaultFeed())));
    // The time is stored when the check begins, before any answer. A check that fails, like the
    // 404 below, therefore still counts as the last one.
    EXPECT_EQ(defaults->date("norv.update.lastCheck"), clock->now());
    answerFeed(404, "");

    // The daily timer runs from the start, not from the first check: 30 + (86400 - 30 - 1) = 86399
    // s have passed here, and the next second brings the second request.
    queue->advance(Seconds(86400 - 30 - 1));
    EXPECT_EQ(feedRequestCount(), 1u);
    queue->advance(Seconds(1));
    EXPECT_EQ(feedRequestCount(), 2u);
    answerFeed(404, "");
    // One more whole day gives a third request, which shows that the timer repeats.
    queue->advance(Seconds(86400));
    EXPECT_EQ(feedRequestCount(), 3u);
}

TEST_F(UpdateControllerStartTest, BecomingActiveChecksOnlyWhenTheLastCheckIsADayOld) {
    struct Case {
        std::optional<UserDefaultsValue> stored;
        bool checks;
    };
    const double now = clock->now().timeIntervalSinceReferenceDate;
    // The limit is inclusive: an age of 86400 s checks, 86399 s does not. A date one hour ahead
    // has an age of -3600 s and counts as recent. Text in place of a date is treated like no
    // stored value, which leaves the first check to the timer.
    const std::vector<Case> cases = {
        {Date{now - 86400}, true},
        {Date{now - 200000}, true},
        {Date{now - 86399}, false},
        {Date{now + 3600}, false},                     // the clock was set back
        {std::string("2023-01-01T00:00:00Z"), false},  // not a date
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Labels each round with the age of the stored check in seconds, or with `text` or `none`
        // when there is no date to subtract.
        SCOPED_TRACE(c.stored ? (std::holds_alternative<Date>(*c.stored)
                                     ? std::to_string(now - std::get<Date>(*c.stored).timeIntervalSinceReferenceDate)
                                     : "text")
                              : "none");
        // A new run replaces the controller and clears the log and the page, but the defaults and
        // the HTTP double live on. Hence the key is removed by hand and the requests are counted
        // from `before`.
        newRun();
        defaults->remove("norv.update.lastCheck");
        if (c.stored) defaults->setValue("norv.update.lastCheck", *c.stored);
        const std::size_t before = feedRequestCount();
        controller->start();

        // No time passes between start and activation, so a request seen here can't come from the
        // 30 s timer.
        becomeActive();
        EXPECT_EQ(feedRequestCount() - before, c.checks ? 1u : 0u);
        // Answered only where a request was made: `answerFeed` takes the last request of all
        // rounds, which would otherwise be one already answered.
        if (c.checks) answerFeed(404, "");
    }
}

TEST_F(UpdateControllerStartTest, StartRemovesAStaleArchive) {
    writeSupportFile("update.zip", "left over from an earlier run");
    controller->start();
    // Checked without running the queue, so the archive has to be gone by the time `start()`
    // returns.
    EXPECT_FALSE(std::filesystem::exists(zipPath()));
}

TEST_F(UpdateControllerStartTest, WithoutApplicationSupportTheTemporaryFolderIsUsed) {
    // `support()` dereferences the application support folder, which this line takes away, so the
    // paths below are built from `temporary()`.
    folders->setApplicationSupportAvailable(false);
    std::ofstream(folders->temporary() / "update.zip") << "stale";
    std::ofstream(folders->temporary() / "update-result.json") << "not a record";

    controller->start();

    EXPECT_FALSE(std::filesystem::exists(folders->temporary() / "update.zip"));
    EXPECT_TRUE(logged("[update] last update: unreadable report at " +
                       (folders->temporary() / "update-result.json").string()));
    // An unreadable report is moved aside as well, so the next start won't report it again.
    EXPECT_TRUE(std::filesystem::exists(folders->temporary() / "last-update-result.json"));
}

TEST_F(UpdateControllerStartTest, ReportsTheLastUpdateAndMovesTheReportAside) {
    UpdateResult ok(*Date::fromIso8601("2024-05-01T12:34:56Z"), "2.0.6", "2.0.7", "/Applications/NORV.app");
    ok.ok = true;
    ok.finishedAt = Date::fromIso8601("2024-05-01T12:35:10Z");
    ok.log = {"swapped the bundle", "relaunched"};
    // Starts as a copy of the good record, so the two differ only in the fields set below. Its
    // empty log is why the expected output has no indented note lines.
    UpdateResult failed = ok;
    failed.ok = false;
    failed.error = "the new app did not start";
    failed.log = {};

    struct Case {
        std::string name;
        std::string report;
        std::vector<std::string> lines;
    };
    // The log names the path where the report was found, not the one it is moved to.
    const std::string reportPath = (support() / "update-result.json").string();
    const std::vector<Case> cases = {
        {"ok with two notes", ok.encoded(),
         {"[update] last update: 2.0.6 -> 2.0.7 ok=true", "[update]   swapped the bundle", "[update]   relaunched"}},
        {"failed", failed.encoded(),
         {"[update] last update: 2.0.6 -> 2.0.7 ok=false error=the new app did not start"}},
        {"not a record", "{\"ok\": true}", {"[update] last update: unreadable report at " + reportPath}},
        {"not JSON", "garbage", {"[update] last update: unreadable report at " + reportPath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newRun();
        // An older report already has the target name in each round, so the move must replace it
        // rather than fail on it.
        writeSupportFile("last-update-result.json", "an older report");
        writeSupportFile("update-result.json", c.report);

        controller->start();

        std::vector<std::string> lines = log->lines();
        // The report is logged before the schedule, so the feed line is the last one.
        lines.pop_back();  // the feed line
        EXPECT_EQ(lines, c.lines);
        EXPECT_FALSE(std::filesystem::exists(support() / "update-result.json"));
        // The report is kept as it was written, even when it could not be read as a record.
        EXPECT_EQ(readSupportFile("last-update-result.json"), c.report);
    }
}

TEST_F(UpdateControllerStartTest, WithoutAReportNothingIsLoggedOrMoved) {
    writeSupportFile("last-update-result.json", "an older report");
    controller->start();
    // The one line is the feed line. The older report must stay, since there is nothing to replace
    // it with.
    EXPECT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(readSupportFile("last-update-result.json"), "an older report");
}

TEST_F(UpdateControllerStartTest, AnAcceptedOverrideIsUsedAndLoggedOncePerRun) {
    // Same host as the default feed with another path. The upper-case scheme shows that the scheme
    // is compared without regard to case while the text is logged and requested as it was stored.
    const std::string override = "HTTPS://" + *UpdateFeed::feedURL().host() + "/beta/latest-mac.yml";
    defaults->setString("norvUpdateFeed", override);

    controller->start();
    queue->advance(Seconds(30));
    answerFeed(404, "");
    // A second check in the same run uses the override again; the notice must still appear only
    // once.
    controller->read(Reason::menu);

    EXPECT_EQ(log->linesStartingWith("[update] FEED OVERRIDE"),
              std::vector<std::string>{"[update] FEED OVERRIDE in use: " + override});
    EXPECT_TRUE(logged("[update] feed " + override + "; first check in 30 s, then daily"));
    EXPECT_EQ(feedRequest()->request().url.absoluteString(), override);
}

TEST_F(UpdateControllerStartTest, ARefusedOverrideIsLoggedAtEveryUseAndTheDefaultFeedIsRead) {
    const std::string host = *UpdateFeed::feedURL().host();
    // One value for each way to be refused: another host, plain http on the right host, and text
    // that is no https address.
    for (const std::string& refused : std::vector<std::string>{"https://elsewhere.example/latest-mac.yml",
                                                               "http://" + host + "/latest-mac.yml", "not a url at all"}) {
        SCOPED_TRACE(refused);
        newRun();
        defaults->setString("norvUpdateFeed", refused);

        controller->start();
        queue->advance(Seconds(30));

        const std::string ignoring = "[update] ignoring the feed override " + refused +
                                     ": a Release build reads https on " + host + " only";
        // Once for the start line, twice for the check (its request and its log line).
        EXPECT_EQ(log->linesStartingWith("[update] ignoring"), std::vector<std::string>(3, ignoring));
        EXPECT_EQ(feedRequest()->request().url.absoluteString(), defaultFeed());
        EXPECT_TRUE(logged(checkingLine(defaultFeed())));
        answerFeed(404, "");
    }
}

TEST_F(UpdateControllerStartTest, TimersAndObserverDoNothingOnceTheControllerIsGone) {
    // With a last check stored, the activation below would have something to act on if the
    // observer were still connected.
    defaults->setDate("norv.update.lastCheck", Date{0});
    controller->start();
    // The queue has not run since the start, so the timers set by it may still fire. Their
    // callbacks must cope with an owner that no longer exists.
    controller.reset();

    becomeActive();
    queue->advance(Seconds(2 * 86400));

    EXPECT_EQ(feedRequestCount(), 0u);
}

}  // namespace
}  // namespace norv
