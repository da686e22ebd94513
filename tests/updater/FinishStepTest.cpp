// The finishing step: its arguments, the wait for the application, the swap, the checks in
// place, the relaunch and the report, and the rollback on every failure after the move. Real
// bundles in a temporary folder throughout; the stand-in application is a real process where a
// test says so, and the waits that would run out run on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

#include <fstream>

#include "UpdaterTestBed.h"
#include "update_core/BundleFacts.h"
#include "updater/FinishStep.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The wording the step's log uses for a well-signed bundle. It is built from the team constant of
// the check, so the expectations below follow that constant.
const std::string teamSigner = "com.brenhold.norv signed by team " + std::string(CodeSignatureCheck::team);

// Runs the step inside the test process on a bed whose parts a test can swap. A test first sets
// probes, timed events or real parts, then calls finish(), and then reads the result file, the
// notes and the folders. The order matters because the environment is built from the bed at the
// moment finish() or step() is called.
class FinishStepTest : public ::testing::Test {
protected:
    FinishStepTest() {
        newApp = bed.makeApp(staging() / "unpacked", "2.0.0");
        // Signature answers are looked up by path. This one belongs to the destination, where the
        // step checks the new bundle after moving it in, so a test can change the verdict there
        // without signing anything.
        bed.codeSigning.setAnswer(bed.installedApp(), signedByTeam("com.brenhold.norv"));
        bed.processes = &bed.fakeProcesses;
        // Open requests get process identifier 6000, so the new app and the relaunched old one
        // carry the same pid in the expected logs.
        bed.fakeWorkspace.answerOpenApplication(6000, std::nullopt);
        // The application that asked for the update runs no longer, unless a test says so.
        bed.fakeWorkspace.runningApplication(UpdaterTestBed::appProcess)->forceTerminate();
    }

    // The folder handed to the step as its last argument. The new bundle lies one level further
    // down, in "unpacked", and the step clears away the whole folder, not just that bundle.
    fs::path staging() const { return bed.stagingRoot() / "5E1F0C2A-STAGING"; }
    fs::path destination() const { return bed.installedApp(); }
    // The hidden name the old bundle bears during the swap. It ends in the pid of the process
    // doing the step, here the one bed.processes reports: pid 4242 would give
    // ".NORV.app.old-4242". Call it after swapping bed.processes, or the name won't match.
    fs::path aside() const {
        return bed.applications() / (".NORV.app.old-" + std::to_string(bed.processes->currentProcessIdentifier()));
    }

    // The seven arguments in the order the step expects: caller's pid, new bundle, destination,
    // result file, old version, new version, staging folder. Tests that change one by index rely
    // on this order, as with 2 for the destination and 3 for the result file. Pid 512 counts as
    // running in the fake processes until a test sets its probe, whatever the fake workspace says.
    std::vector<std::string> arguments(std::string caller = "512", std::string toVersion = "2.0.0") const {
        return {caller, newApp.string(), destination().string(), bed.resultFile().string(), "1.0.0", toVersion,
                staging().string()};
    }

    // Builds a new environment on each call, so pointers the test has changed in the bed take
    // effect. Calling it twice in one test is fine: emplace replaces the earlier environment.
    int finish(const std::vector<std::string>& arguments) {
        environment_.emplace(bed.environment());
        return FinishStep(*environment_).main(arguments);
    }
    // Hands out a step for tests that call its methods directly. The environment lives in the
    // fixture and so outlasts the returned step, but another call to step() or finish() replaces
    // it; don't use an older step after that.
    FinishStep step() {
        environment_.emplace(bed.environment());
        return FinishStep(*environment_);
    }

    // A file that doesn't decode fails the test without stopping it; the caller then goes on with
    // a default result, so further expectations may fail as a consequence of the first.
    static UpdateResult read(const fs::path& file) {
        auto decoded = UpdateResult::decode(readFile(file));
        EXPECT_TRUE(decoded.has_value()) << file;
        return decoded.value_or(UpdateResult());
    }
    // Reads the file again on each call, so after finish() it gives the record written last.
    UpdateResult result() const { return read(bed.resultFile()); }
    std::string installedVersion() const {
        const auto facts = BundleFacts::read(destination());
        // The placeholder matches no version, so a missing or broken bundle shows up as a failed
        // comparison and not as a crash.
        return facts ? facts->versionString : "(unreadable)";
    }
    // The applications asked for, in order, as seen by the fake workspace. Requests are listed
    // whether or not a process came of them, and each must bring the app to the front as a new
    // instance. Tests that put another workspace in the bed can't use this.
    std::vector<fs::path> relaunched() const {
        std::vector<fs::path> paths;
        for (const auto& request : bed.fakeWorkspace.openApplicationRequests()) {
            EXPECT_TRUE(request.configuration.activates && request.configuration.createsNewApplicationInstance);
            paths.push_back(request.application);
        }
        return paths;
    }
    // The notes every failure after the move starts with.
    std::vector<std::string> notesUntilTheChecks() const {
        // Assumes the caller is pid 512; a test that passes 0 replaces the first entry.
        return {"waiting for pid 512 to quit", "moved the old bundle aside to " + aside().filename().string(),
                "moved NORV.app to " + destination().string()};
    }

    UpdaterTestBed bed;
    fs::path newApp;
    std::optional<UpdaterEnvironment> environment_;
};

// Arguments the step must refuse, with the quoted list its note is expected to show for them.
struct BadArgumentsCase {
    std::vector<std::string> arguments;
    std::string printed;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its text; without
// it the struct would be shown as raw bytes.
void PrintTo(const BadArgumentsCase& bad, std::ostream* out) { *out << bad.printed; }

class FinishStepBadArgumentsTest : public FinishStepTest, public ::testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(FinishStepBadArgumentsTest, LogsThemAndEndsWithStatusTwoWithoutARecord) {
    // The arguments are judged before anything else happens, so the note is the one trace left: no
    // wait, no record, no swap.
    EXPECT_EQ(finish(GetParam().arguments), FinishStep::exitBadArguments);
    EXPECT_THAT(bed.notes(), ElementsAre("finish: bad arguments " + GetParam().printed));
    EXPECT_FALSE(fs::exists(bed.resultFile()));
    EXPECT_EQ(installedVersion(), "1.0.0");
    EXPECT_TRUE(fs::exists(staging()));
}

// In turn: six arguments where seven are needed; seven with a pid that is no number; a pid one
// above the largest signed 32-bit value, 2147483647; none at all; and text with a quote, newline,
// backslash and tab. The raw strings hold the escapes as two characters each, so the note stays on
// one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishStepBadArgumentsTest,
    ::testing::Values(BadArgumentsCase{{"512", "a", "b", "c", "1", "2"}, R"(["512", "a", "b", "c", "1", "2"])"},
                      BadArgumentsCase{{"pid", "a", "b", "c", "1", "2", "s"}, R"(["pid", "a", "b", "c", "1", "2", "s"])"},
                      BadArgumentsCase{{"2147483648", "a", "b", "c", "1", "2", "s"},
                                       R"(["2147483648", "a", "b", "c", "1", "2", "s"])"},
                      BadArgumentsCase{{}, "[]"},
                      BadArgumentsCase{{"say \"hi\"\n", "back\\slash\t"}, R"(["say \"hi\"\n", "back\\slash\t"])"}));

TEST(FinishStepArguments, ReadTheProcessIdentifierAsASigned32BitDecimal) {
    // One leading sign is allowed and the rest must be decimal digits to the very end, so "+-5",
    // spaces, hexadecimal and exponents are refused. Both ends of the range are covered. The
    // lowest value is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int.
    const std::vector<std::pair<std::string, std::optional<ProcessIdentifier>>> cases{
        {"512", 512},        {"+512", 512},       {"-1", -1},           {"0", 0},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
        {"", std::nullopt},  {"+", std::nullopt}, {"+-5", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"0x10", std::nullopt}, {"1e3", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(FinishStep::parseProcessIdentifier(text), expected) << '"' << text << '"';
    }
}

TEST_F(FinishStepTest, AnAppThatDoesNotQuitWithinAMinuteChangesNothing) {
    // No probe is set for pid 512, so the fake reports it as running throughout and the wait runs
    // out on virtual time.
    EXPECT_EQ(finish(arguments()), FinishStep::exitFailure);

    const std::string error = "the app did not quit within 60 s; nothing was changed";
    const auto record = result();
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.error, error);
    EXPECT_EQ(record.finishedAt, bed.clock.now());
    EXPECT_EQ(record.fromVersion, "1.0.0");
    EXPECT_EQ(record.toVersion, "2.0.0");
    EXPECT_EQ(record.bundlePath, destination().string());
    EXPECT_THAT(record.log, ElementsAre("waiting for pid 512 to quit", error));
    EXPECT_THAT(bed.notes(), ElementsAre("finish: waiting for pid 512 to quit", "finish: " + error));
    EXPECT_EQ(installedVersion(), "1.0.0");
    // The staged bundle is dropped even though nothing was swapped, and nothing is relaunched,
    // since the old app is still running.
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_THAT(relaunched(), IsEmpty());
    EXPECT_GE(bed.manualBlockingClock.elapsed().count(), 60.0);
    // The half second above 60 leaves room for the last polling interval.
    EXPECT_LT(bed.manualBlockingClock.elapsed().count(), 60.5);
}

TEST_F(FinishStepTest, WaitsForTheAppThenSwapsStripsQuarantineAndSucceedsOnceTheNewAppTakesTheReport) {
    // Timed events fire as the step's own waiting moves the virtual clock. The app quits at 5 s,
    // and at 8 s the new app reports in, which it does by taking the result file away. The swap
    // therefore lies between the two, and the whole run ends between 8 and 9 s.
    bed.manualBlockingClock.at(Seconds(5), [&] { bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess); });
    std::optional<UpdateResult> reported;
    bed.manualBlockingClock.at(Seconds(8), [&] {
        // Read before the removal: the closing record later takes the same path, and this first
        // copy would be lost.
        reported = read(bed.resultFile());
        fs::remove(bed.resultFile());
    });
    // The fake keeps attributes by path, so these, set before the swap, count as the new bundle's
    // once it has been moved there. Two items carry the quarantine flag; the third carries another
    // attribute, which must survive.
    bed.fileAttributes.setExtendedAttribute(destination(), FinishStep::quarantineAttribute);
    bed.fileAttributes.setExtendedAttribute(destination() / "Contents/Info.plist", FinishStep::quarantineAttribute);
    bed.fileAttributes.setExtendedAttribute(destination() / "Contents/Resources", "user.other");

    EXPECT_EQ(finish(arguments()), FinishStep::exitSuccess);

    auto expectedLog = notesUntilTheChecks();
    // The flag goes before the signature is checked, and both come before the relaunch.
    expectedLog.insert(expectedLog.end(), {"removed the quarantine flag from 2 items",
                                           "signature OK at the destination: " + teamSigner});
    // The copy the new app reports in with, written before the relaunch: ok, not finished yet.
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->ok);
    EXPECT_EQ(reported->finishedAt, std::nullopt);
    EXPECT_EQ(reported->log, expectedLog);
    // The closing copy.
    expectedLog.insert(expectedLog.end(), {"opened " + destination().string() + " (pid 6000)", "the new app reported in",
                                           "removed the old bundle"});
    const auto record = result();
    EXPECT_TRUE(record.ok);
    EXPECT_EQ(record.error, std::nullopt);
    EXPECT_EQ(record.finishedAt, bed.clock.now());
    EXPECT_EQ(record.log, expectedLog);
    EXPECT_EQ(installedVersion(), "2.0.0");
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_THAT(relaunched(), ElementsAre(destination()));
    EXPECT_GE(bed.manualBlockingClock.elapsed().count(), 8.0);
    EXPECT_LT(bed.manualBlockingClock.elapsed().count(), 9.0);
    EXPECT_TRUE(bed.fileAttributes.hasExtendedAttribute(destination() / "Contents/Resources", "user.other"));
}

TEST_F(FinishStepTest, ARealNewAppThatReportsInCompletesTheSwap) {
    bed.processes = &bed.linuxProcesses;
    bed.workspace = &bed.linuxWorkspace;
    bed.blockingClock = &bed.steadyBlockingClock;
    const fs::path launches = bed.root() / "launches.txt";
    useTestApp(newApp, {{"mode", "report"}, {"resultFile", bed.resultFile().string()}, {"launchLog", launches.string()}});

    // Process identifier 0 counts as gone: the swap starts at once.
    EXPECT_EQ(finish(arguments("0")), FinishStep::exitSuccess);

    const auto record = result();
    EXPECT_TRUE(record.ok);
    // Stops the test here if the count is off, because the entries are read by index below.
    ASSERT_EQ(record.log.size(), 7u);
    EXPECT_EQ(record.log[0], "waiting for pid 0 to quit");
    EXPECT_EQ(record.log[3], "signature OK at the destination: " + teamSigner);
    const std::string pid = readFile(launches).substr(std::string("2.0.0 ").size());
    EXPECT_EQ(record.log[4], "opened " + destination().string() + " (pid " + pid.substr(0, pid.size() - 1) + ")");
    EXPECT_EQ(record.log[5], "the new app reported in");
    EXPECT_EQ(record.log[6], "removed the old bundle");
    // The new app took the first copy, ok and unfinished, as it does at its start.
    const auto taken = read(bed.appSupport() / "last-update-result.json");
    EXPECT_TRUE(taken.ok);
    EXPECT_EQ(taken.finishedAt, std::nullopt);
    EXPECT_EQ(installedVersion(), "2.0.0");
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(FinishStepTest, ARealNewAppThatQuitsAtOnceIsRolledBackAndTheOldAppRelaunched) {
    bed.processes = &bed.linuxProcesses;
    bed.workspace = &bed.linuxWorkspace;
    bed.blockingClock = &bed.steadyBlockingClock;
    const fs::path launches = bed.root() / "launches.txt";
    useTestApp(newApp, {{"mode", "quit"}, {"launchLog", launches.string()}});
    useTestApp(destination(), {{"mode", "quit"}, {"launchLog", launches.string()}});

    EXPECT_EQ(finish(arguments("0")), FinishStep::exitFailure);

    const std::string error = "the new app quit before it finished launching";
    const auto record = result();
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.error, error);
    ASSERT_EQ(record.log.size(), 8u);
    // The pid isn't known beforehand, so just the start of the entry is compared; rfind with
    // position 0 is a prefix test.
    EXPECT_EQ(record.log[4].rfind("opened " + destination().string() + " (pid ", 0), 0u);
    EXPECT_EQ(record.log[5], error);
    EXPECT_EQ(record.log[6], "put the old bundle back");
    EXPECT_EQ(record.log[7].rfind("opened " + destination().string() + " (pid ", 0), 0u);
    // The two entries share their text up to the pid, so a difference proves that a second process
    // was started.
    EXPECT_NE(record.log[7], record.log[4]);
    EXPECT_EQ(installedVersion(), "1.0.0");
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_FALSE(fs::exists(staging()));
    // Both launches happened: the new app's, then the old one's after the rollback.
    ASSERT_TRUE(eventually([&] {
        const std::string launched = readFile(launches);
        return std::count(launched.begin(), launched.end(), '\n') == 2;
    }));
    const std::string launched = readFile(launches);
    EXPECT_EQ(launched.rfind("2.0.0 ", 0), 0u);
    EXPECT_NE(launched.find("\n1.0.0 "), std::string::npos);
}

TEST_F(FinishStepTest, ANewAppThatNeverReportsIsStoppedAndRolledBack) {
    // Two running copies with the same bundle identifier. The first has the destination's path and
    // the pid the open request returns; the second runs from elsewhere and must not be stopped.
    const auto newCopy = bed.fakeWorkspace.addRunningApplication("com.brenhold.norv", destination(), 6000);
    const auto otherCopy = bed.fakeWorkspace.addRunningApplication("com.brenhold.norv", bed.root() / "Other/NORV.app", 6001);

    EXPECT_EQ(finish(arguments("0")), FinishStep::exitFailure);

    const std::string error = "the new app did not finish launching within 60 s";
    auto expectedLog = notesUntilTheChecks();
    expectedLog[0] = "waiting for pid 0 to quit";
    // The new app is stopped before the old bundle goes back, so the rollback doesn't swap files
    // under a running copy.
    expectedLog.insert(expectedLog.end(),
                       {"signature OK at the destination: " + teamSigner, "opened " + destination().string() + " (pid 6000)",
                        "stopped the new app (pid 6000)", error, "put the old bundle back",
                        "opened " + destination().string() + " (pid 6000)"});
    EXPECT_EQ(result().log, expectedLog);
    EXPECT_EQ(result().error, error);
    EXPECT_EQ(newCopy->forceTerminateCount(), 1);
    EXPECT_EQ(otherCopy->forceTerminateCount(), 0);
    EXPECT_EQ(installedVersion(), "1.0.0");
    EXPECT_THAT(relaunched(), ElementsAre(destination(), destination()));
    // 60 s for the report and up to 10 s for the stopped copy, which the fake never ends.
    EXPECT_GE(bed.manualBlockingClock.elapsed().count(), 70.0);
}

TEST_F(FinishStepTest, AWorkspaceThatNeverAnswersTimesOutAndTheReportIsAwaitedWithoutAProcess) {
    // No answer is set for open requests, so they stay unanswered. The bed keeps a pointer to this
    // local object, so the step must run while it is in scope.
    FakeWorkspace silent;
    bed.workspace = &silent;

    EXPECT_EQ(finish(arguments("0")), FinishStep::exitFailure);

    const auto log = result().log;
    ASSERT_EQ(log.size(), 8u);
    // A relaunch that times out doesn't by itself cause the rollback. The step still waits the
    // full time for a report, and as it knows no pid, no "stopped the new app" entry appears.
    EXPECT_EQ(log[4], "relaunch of " + destination().string() + " timed out");
    EXPECT_EQ(log[5], "the new app did not finish launching within 60 s");
    EXPECT_EQ(log[6], "put the old bundle back");
    EXPECT_EQ(log[7], "relaunch of " + destination().string() + " timed out");
    EXPECT_EQ(installedVersion(), "1.0.0");
    // Two relaunches of 30 s and the report's 60 s, on virtual time.
    EXPECT_GE(bed.manualBlockingClock.elapsed().count(), 120.0);
    EXPECT_LT(bed.manualBlockingClock.elapsed().count(), 121.0);
}

TEST_F(FinishStepTest, ANewBundleOfAnotherTeamIsRefusedAtTheDestinationAndTheOldOneRelaunched) {
    auto answer = signedByTeam("com.brenhold.norv", "OTHERTEAM1");
    answer.validityStatus = CodeSigningStatus::requirementFailed;
    // Replaces the good answer set by the fixture; the bundle itself stays the same.
    bed.codeSigning.setAnswer(destination(), answer);
    bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess);

    EXPECT_EQ(finish(arguments()), FinishStep::exitFailure);

    const std::string error =
        "refused at the destination: the bundle is signed as com.brenhold.norv signed by team OTHERTEAM1; an update "
        "must be signed by Developer ID team " +
        std::string(CodeSignatureCheck::team) + " and notarized";
    auto expectedLog = notesUntilTheChecks();
    expectedLog.insert(expectedLog.end(),
                       {error, "put the old bundle back", "opened " + destination().string() + " (pid 6000)"});
    EXPECT_EQ(result().log, expectedLog);
    EXPECT_EQ(result().error, error);
    EXPECT_FALSE(result().ok);
    EXPECT_EQ(installedVersion(), "1.0.0");
    EXPECT_FALSE(fs::exists(aside()));
    // One request, the old app's: the refused bundle was never opened.
    EXPECT_THAT(relaunched(), ElementsAre(destination()));
    // The requirement last compiled must name both the identifier and the team, with both further
    // flags on. Without this, a looser requirement could go unnoticed, because the fake's verdict
    // is scripted.
    EXPECT_EQ(bed.codeSigning.compiledRequirements().back(),
              (CodeSignatureCheck::Requirement{"com.brenhold.norv", std::string(CodeSignatureCheck::team), true, true}
                   .string()));
}

TEST_F(FinishStepTest, OtherFailuresOfTheChecksInPlaceRollBack) {
    bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess);
    // In the first case the bundle's own version, 2.0.0, differs from the one in the arguments. In
    // the second, "soon" can't be parsed as a version, so there is nothing to compare.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"2.1.0", "refused at the destination: the unpacked app is version 2.0.0, not the 2.1.0 offered"},
        {"soon", "the old bundle's Info.plist or the version soon could not be read"}};
    for (const auto& [toVersion, error] : cases) {
        // The step before cleared the staging folder, so it is laid out again for the next round.
        // The installed app needs no such care: the rollback has put 1.0.0 back, which each round
        // checks.
        fs::create_directories(staging() / "unpacked");
        if (!fs::exists(newApp)) newApp = bed.makeApp(staging() / "unpacked", "2.0.0");
        EXPECT_EQ(finish(arguments("512", toVersion)), FinishStep::exitFailure) << toVersion;
        EXPECT_EQ(result().error, error);
        EXPECT_EQ(installedVersion(), "1.0.0") << toVersion;
        EXPECT_FALSE(fs::exists(aside())) << toVersion;
    }
}

TEST_F(FinishStepTest, AnOldBundleThatCannotBeMovedAsideLeavesEverythingAndRelaunchesIt) {
    bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess);
    // With no old bundle there, setting it aside fails. Nothing has been moved at that point, so
    // the log has no "put the old bundle back", yet the relaunch is still requested.
    fs::remove_all(destination());

    EXPECT_EQ(finish(arguments()), FinishStep::exitFailure);

    const std::string error = "could not move the old bundle aside: No such file or directory (" +
                              destination().string() + " -> " + aside().string() + ")";
    EXPECT_EQ(result().error, error);
    EXPECT_THAT(result().log, ElementsAre("waiting for pid 512 to quit", error,
                                          "opened " + destination().string() + " (pid 6000)"));
    EXPECT_THAT(relaunched(), ElementsAre(destination()));
}

TEST_F(FinishStepTest, ANewBundleThatCannotBeBroughtInLeavesTheOldOneInPlace) {
    bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess);
    fs::remove_all(newApp);

    EXPECT_EQ(finish(arguments()), FinishStep::exitFailure);

    const std::string error = "could not move the new bundle in: No such file or directory (" + newApp.string() +
                              " -> " + destination().string() + ")";
    EXPECT_EQ(result().error, error);
    // The old bundle moves only once the new one is beside it.
    EXPECT_THAT(result().log,
                ElementsAre("waiting for pid 512 to quit", error, "opened " + destination().string() + " (pid 6000)"));
    EXPECT_EQ(installedVersion(), "1.0.0");
    // Neither a half-brought-in bundle nor one set aside remains in the folder.
    EXPECT_THAT(bed.applicationsEntries(), ElementsAre("NORV.app"));
}

TEST_F(FinishStepTest, ADestinationWithAFinalSeparatorIsSetAsideBesideItself) {
    bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess);
    // Stands for the new app's report. The caller is already gone, so the step is waiting for the
    // report when the clock reaches 1 s.
    bed.manualBlockingClock.at(Seconds(1), [&] { fs::remove(bed.resultFile()); });
    auto withSeparator = arguments();
    // For a path ending in a separator, std::filesystem gives an empty filename() and the bundle
    // itself as parent_path(). Taken as it stands, "NORV.app/" would yield the name ".old-" plus
    // pid inside the bundle being moved, so the step has to drop the separator first.
    withSeparator[2] += "/";

    EXPECT_EQ(finish(withSeparator), FinishStep::exitSuccess);

    const std::string asideName = ".NORV.app.old-" + std::to_string(bed.processes->currentProcessIdentifier());
    ASSERT_GE(result().log.size(), 2u);
    EXPECT_EQ(result().log[1], "moved the old bundle aside to " + asideName);
    EXPECT_EQ(result().log.back(), "removed the old bundle");
    EXPECT_EQ(installedVersion(), "2.0.0");
    EXPECT_THAT(bed.applicationsEntries(), ElementsAre("NORV.app"));
}

TEST_F(FinishStepTest, ABareResultFileNameIsWrittenInTheWorkingFolder) {
    const fs::path working = fs::current_path();
    // A bare name has an empty parent path, so there is no folder to create before writing. The
    // working folder belongs to the whole process and is put back before the expectations, so that
    // other tests aren't affected.
    fs::current_path(bed.root());
    const bool written = step().write(UpdateResult(bed.clock.now(), "1.0.0", "2.0.0", "/A/NORV.app"), "result.json");
    fs::current_path(working);

    EXPECT_TRUE(written);
    EXPECT_EQ(read(bed.root() / "result.json").toVersion, "2.0.0");
    EXPECT_THAT(bed.notes(), IsEmpty());
}

TEST_F(FinishStepTest, AReportThatCannotBeWrittenRollsBack) {
    bed.fakeProcesses.setProbe(512, ProcessProbe::noSuchProcess);
    // A regular file in place of the folder makes creating anything below it fail, even when the
    // tests run as root, where missing permissions would not.
    std::ofstream(bed.root() / "blocker") << "a file where the folder would be";
    const fs::path resultFile = bed.root() / "blocker/update-result.json";
    auto unwritable = arguments();
    unwritable[3] = resultFile.string();

    EXPECT_EQ(finish(unwritable), FinishStep::exitFailure);

    // There is no result file to read in this test, so the notes serve as evidence.
    const auto notes = bed.notes();
    const std::string cannotWrite = "finish: could not write the result to " + resultFile.string() + ": ";
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [&](const auto& note) { return note.rfind(cannotWrite, 0) == 0; }),
              3);  // the report, the record after the rollback and the closing record
    EXPECT_NE(std::find(notes.begin(), notes.end(), "finish: could not write the report the new app reports in with"),
              notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), "finish: put the old bundle back"), notes.end());
    EXPECT_EQ(installedVersion(), "1.0.0");
    // The new app is not opened at all: without the file it would have nothing to report in with.
    EXPECT_THAT(relaunched(), ElementsAre(destination()));
}

// What a step killed halfway leaves beside the destination, and what is not a leftover of its own.
TEST_F(FinishStepTest, LeftoversOfStepsWhoseProcessIsGoneAreRemovedAndNothingElse) {
    // A leftover goes when its name carries the pid of a process known to be gone. Pid 779 has no
    // probe and so counts as running.
    for (const ProcessIdentifier gone : {777, 778}) bed.fakeProcesses.setProbe(gone, ProcessProbe::noSuchProcess);
    bed.fakeProcesses.setProbe(780, ProcessProbe::unknown);
    // The accepted forms: the new bundle under its hidden name, and partial copies, whose names
    // end in a pid and a number. A partial copy may be of the hidden bundle, hence the two dots,
    // or of the destination's own name.
    const std::vector<std::string> removed{".NORV.app.new-777", "..NORV.app.new-777.partial-777-0", ".NORV.app.partial-778-3"};
    const std::vector<std::string> kept{
        ".NORV.app.new-779",          // its step still runs
        ".NORV.app.new-780",          // whether it runs cannot be told
        ".NORV.app.old-777",          // an old bundle set aside is no half-done work
        ".NORV.app.new-77x", "..NORV.app.new-777", ".Other.app.new-777", "NORV.app.new-777", ".NORV.app.new-777.bak"};
    // These folders have contents, so the removal has to be recursive.
    for (const auto& name : removed) bed.makeApp(bed.applications() / name, "2.0.0");
    for (const auto& name : kept) fs::create_directories(bed.applications() / name);

    // The status is of no interest: pid 512 is never reported gone, so the step gives up after its
    // wait. The leftovers are cleared all the same.
    finish(arguments());

    for (const auto& name : removed) EXPECT_FALSE(fs::exists(bed.applications() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(bed.applications() / name)) << name;
    const auto log = result().log;
    for (const auto& name : removed) {
        EXPECT_NE(std::find(log.begin(), log.end(), "removed " + name + ", left by an update that did not finish"), log.end())
            << name;
    }
}

TEST_F(FinishStepTest, LeftoversStayWhileTheDestinationHoldsNoBundle) {
    bed.fakeProcesses.setProbe(777, ProcessProbe::noSuchProcess);
    // Name and pid would qualify it for removal, as in the test above. But with the destination
    // empty, this may be the last bundle left, so it has to stay.
    bed.makeApp(bed.applications() / ".NORV.app.new-777", "1.0.0");
    fs::remove_all(destination());
    finish(arguments());
    EXPECT_TRUE(fs::exists(bed.applications() / ".NORV.app.new-777"));
}

TEST_F(FinishStepTest, WaitingForAProcessTellsGoneFromStillRunning) {
    auto finishing = step();
    bed.fakeProcesses.setProbe(700, ProcessProbe::noSuchProcess);
    bed.fakeProcesses.setProbe(701, ProcessProbe::unknown);
    // Zero and negative numbers name no single process and count as gone at once, like a pid whose
    // process is missing. None of the three may wait, so the virtual clock must still stand at
    // exactly 0.
    EXPECT_TRUE(finishing.waitForExit(0, Seconds(60)));
    EXPECT_TRUE(finishing.waitForExit(-5, Seconds(60)));
    EXPECT_TRUE(finishing.waitForExit(700, Seconds(60)));
    EXPECT_EQ(bed.manualBlockingClock.elapsed().count(), 0.0);
    // A probe that fails for another reason than a missing process counts as still running.
    EXPECT_FALSE(finishing.waitForExit(701, Seconds(10)));
    // Pid 702 has no probe set and counts as running. Together with 701, each wait uses up its 10
    // s, which makes the 20 s below.
    EXPECT_FALSE(finishing.waitForExit(702, Seconds(10)));
    EXPECT_GE(bed.manualBlockingClock.elapsed().count(), 20.0);
}

}  // namespace
}  // namespace norv
