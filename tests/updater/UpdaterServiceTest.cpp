// The staging request, served through the listener's delegate and the exported interface as the
// platform delivers it: the caller and place checks, unpacking with bsdtar, the checks of the
// unpacked application, the copy of the service bundle and the finishing step it starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

#include <fstream>

#include "adapters/linux/process/ProcessSpawn.h"
#include "support/FakeXpc.h"
#include "support/TestBundleBuilder.h"
#include "UpdaterTestBed.h"
#include "update_core/NorvUpdaterInterface.h"
#include "updater/UpdaterListenerDelegate.h"
#include "updater/UpdaterService.h"

#include <sstream>

#include "foundation/LogText.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// The bed starts out with an installed 1.0.0 and a sound archive of 2.0.0, a state in which
// staging succeeds. Each test changes what it is about, sends one request with stage, and compares
// the reply with the notes in the log and the staging folders left behind.
class UpdaterServiceTest : public ::testing::Test {
protected:
    UpdaterServiceTest() {
        bed.makeApp(bed.root() / "new", "2.0.0");
        bed.writeArchive(bed.root() / "new", {"NORV.app"});
    }

    // One request on a connection of its own from `caller`; the reply the service gave within
    // the call (it must give exactly one).
    std::optional<std::string> stage(const std::string& expectedVersion) {
        // Built at the time of the request, not in the constructor, so that it takes in what the
        // test changed in the bed beforehand, such as the unpacker or the process launcher.
        environment_.emplace(bed.environment());
        UpdaterListenerDelegate delegate("requirement", *environment_);
        FakeXpcListener listener;
        // The caller's process number is read here for the same reason: a case may have set it to
        // 600 a moment before.
        auto connection = std::make_shared<FakeXpcConnection>("", bed.caller);
        EXPECT_TRUE(delegate.shouldAcceptNewConnection(listener, connection));
        // Two levels of optional: the outer one is empty when no reply came, the inner one when
        // the reply reports no error.
        const auto reply = connection->call(NorvUpdaterInterface::stageSelector, expectedVersion);
        EXPECT_TRUE(reply.has_value()) << "no reply within the request";
        // A missing reply turns into a text, because an empty result would look like success to
        // the tests that expect nullopt.
        return reply.value_or("(no reply)");
    }

    UpdaterTestBed bed;
    std::optional<UpdaterEnvironment> environment_;
};

// Asks for 2.0 while the bundle says 2.0.0, and expects success: a missing last part counts as
// zero. The refusal case that asks for 2.1 is the counterpart.
TEST_F(UpdaterServiceTest, StagesTheUpdateAndStartsOneFinishingStepWithNineArguments) {
    const fs::path record = bed.root() / "finish-arguments.json";
    // Gives the service bundle a program that only records its arguments. The finishing step can
    // then run as a real process without swapping anything.
    useTestApp(bed.serviceBundle(), {{"mode", "record"}, {"recordFile", record.string()}});

    EXPECT_EQ(stage("2.0"), std::nullopt);

    // An assertion that stops the test, because front() on an empty list is undefined; the count
    // of notes below guards the indexing in the same way.
    ASSERT_EQ(bed.stagingFolders().size(), 1u);
    const fs::path staging = bed.stagingFolders().front();
    const auto notes = bed.notes();
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_EQ(notes[0], "stage requested by pid 512 for " + bed.installedApp().string() + ", version 2.0");
    EXPECT_EQ(notes[1], "unpacked NORV.app into " + staging.string() + " in 0.0 s");
    EXPECT_EQ(notes[2], "signature OK: com.brenhold.norv signed by team " + std::string(CodeSignatureCheck::team));
    EXPECT_EQ(notes[3], "staged com.brenhold.norv 2.0.0 replaces 1.0.0");
    // Only the beginning is compared, as the process number differs from run to run; the rest of
    // the note is parsed for it further down.
    ASSERT_EQ(notes[4].rfind("finishing step is pid ", 0), 0u);
    EXPECT_EQ(notes[5], "finishing step started; the app may quit now");

    // The finishing step is a real process of the copied bundle: wait for it to end.
    const pid_t finishing = std::stoi(notes[4].substr(std::string("finishing step is pid ").size()));
    // The service runs inside this test process, so the finishing step is its child and can be
    // waited for. The record is read only after that, when it is completely written.
    EXPECT_EQ(waitForChild(finishing), 0);
    const fs::path copy = staging / "com.brenhold.norv.updater.xpc";
    // Nine arguments with the program's own path as the first. They carry the caller's process
    // number, 512, the unpacked and the installed app, the result file, both versions and the
    // staging folder. The new version is the bundle's own 2.0.0, not the 2.0 that was asked for.
    EXPECT_EQ(nlohmann::json::parse(readFile(record)),
              nlohmann::json::array({(copy / "Contents/MacOS/com.brenhold.norv.updater").string(), "--finish", "512",
                                     (staging / "unpacked/NORV.app").string(), bed.installedApp().string(),
                                     bed.resultFile().string(), "1.0.0", "2.0.0", staging.string()}));
    // The copy stands in the staging folder, outside the installed app, so replacing that app does
    // not touch the program that does it.
    EXPECT_TRUE(fs::exists(copy / "Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(staging / "unpacked/NORV.app/Contents/Info.plist"));
    // The signature of the unpacked app was checked as an update's: Developer ID, notarized.
    const auto requirements = bed.codeSigning.compiledRequirements();
    // The list must not be empty before back() is used. The last requirement compiled is the one
    // compared.
    ASSERT_FALSE(requirements.empty());
    EXPECT_EQ(requirements.back(), (CodeSignatureCheck::Requirement{"com.brenhold.norv", std::string(CodeSignatureCheck::team),
                                                                     true, true}.string()));
}

// One way for a request to be turned down before staging. The expected text is a function because
// several texts contain paths that exist only once the test has its own bed.
struct RefusalCase {
    // Also becomes the last part of the test's name, where googletest accepts only letters, digits
    // and underscores, and it must be unique in the list.
    const char* name;
    std::function<void(UpdaterTestBed&)> arrange;
    std::string expectedVersion;
    std::function<std::string(const UpdaterTestBed&)> text;
};

// The case's name stands for it in test output, in place of a dump of its bytes.
void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// Takes the bed and the stage helper from the plain fixture and adds GetParam, so each case runs
// on a fresh bed.
class UpdaterServiceRefusalTest : public UpdaterServiceTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refusals before anything is written: the reply is the text, the log says "refused: " and no
// staging folder exists.
TEST_P(UpdaterServiceRefusalTest, RefusesBeforeStaging) {
    // Runs before the text is worked out and the request is sent, since both depend on the bed as
    // the case leaves it.
    GetParam().arrange(bed);
    const std::string text = GetParam().text(bed);
    EXPECT_EQ(stage(GetParam().expectedVersion), text);
    EXPECT_EQ(bed.notes().back(), "refused: " + text);
    EXPECT_THAT(bed.stagingFolders(), IsEmpty());
}

// Shared by the cases of an unknown process, a process without a bundle and another copy of the
// app: the reply does not say which check failed.
const std::string otherApp = "the update was requested by something other than the app that holds this updater";

// Apart from what a case changes, the bed stays valid, so the text shows which check spoke up. The
// lambda at the end turns the case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Steps, UpdaterServiceRefusalTest,
    ::testing::Values(
        RefusalCase{"NotInsideAnApp",
                    [](UpdaterTestBed& bed) {
                        // The folder above the service is not an application bundle, so there is
                        // no app that could be holding it.
                        bed.bundle.setBundlePath(bed.root() / "loose/com.brenhold.norv.updater.xpc");
                    },
                    "2.0.0",
                    [](const UpdaterTestBed& bed) {
                        return "the updater service is not inside an app (" +
                               (bed.root() / "loose/com.brenhold.norv.updater.xpc").string() + ")";
                    }},
        RefusalCase{"UnknownCaller", [](UpdaterTestBed& bed) { bed.caller = 600; }, "2.0.0",
                    [](const UpdaterTestBed&) { return otherApp; }},
        RefusalCase{"CallerWithoutBundle",
                    [](UpdaterTestBed& bed) {
                        // The process is known and has the right identifier but no bundle
                        // location; the identifier alone does not prove which app it is.
                        bed.fakeWorkspace.addRunningApplication("com.brenhold.norv", std::nullopt, 600);
                        bed.caller = 600;
                    },
                    "2.0.0", [](const UpdaterTestBed&) { return otherApp; }},
        RefusalCase{"AnotherCopyOfTheApp",
                    [](UpdaterTestBed& bed) {
                        // Same identifier and same version as the installed app, only in another
                        // folder, so the place alone decides.
                        const auto copy = bed.makeApp(bed.root() / "Downloads", "1.0.0");
                        bed.fakeWorkspace.addRunningApplication("com.brenhold.norv", copy, 600);
                        bed.caller = 600;
                    },
                    "2.0.0", [](const UpdaterTestBed&) { return otherApp; }},
        RefusalCase{"Translocated",
                    [](UpdaterTestBed& bed) {
                        // Service and caller are both moved into this app, so the check that the
                        // caller holds the service is met and the refusal comes from the
                        // AppTranslocation folder in the path.
                        const auto app = bed.makeApp(bed.root() / "AppTranslocation/5A1C", "1.0.0");
                        bed.bundle.setBundlePath(app / "Contents/XPCServices/com.brenhold.norv.updater.xpc");
                        bed.fakeWorkspace.addRunningApplication("com.brenhold.norv", app, 600);
                        bed.caller = 600;
                    },
                    "2.0.0",
                    [](const UpdaterTestBed&) {
                        return std::string("NORV is running from a quarantined location. Move it to Applications, "
                                           "open it from there and try again");
                    }},
        RefusalCase{"FolderNotWritable",
                    [](UpdaterTestBed& bed) { bed.fileAttributes.setWritable(bed.applications(), false); }, "2.0.0",
                    [](const UpdaterTestBed& bed) {
                        // Replacing a bundle changes the entries of the folder around it, so it is
                        // that folder, not the app, that has to be writable.
                        return "NORV cannot replace itself in " + bed.applications().string() +
                               ": the folder is not writable by this account";
                    }},
        RefusalCase{"InstalledInfoPlistUnreadable",
                    [](UpdaterTestBed& bed) { fs::remove(bed.installedApp() / "Contents/Info.plist"); }, "2.0.0",
                    [](const UpdaterTestBed& bed) {
                        // The installed version is read from this file; without it the service
                        // could not say what the update replaces.
                        return "the installed app at " + bed.installedApp().string() + " has no readable Info.plist";
                    }},
        RefusalCase{"ExpectedVersionIsAWord", [](UpdaterTestBed&) {}, "latest",
                    [](const UpdaterTestBed&) { return std::string("latest is not a version"); }},
        RefusalCase{"ArchiveGone", [](UpdaterTestBed& bed) { fs::remove(bed.archive()); }, "2.0.0",
                    [](const UpdaterTestBed&) { return std::string("the downloaded file is gone"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// As above for refusals that come after unpacking. A plain string is enough for the text here,
// since none of these texts contains a path of the bed.
struct UnpackedRefusalCase {
    const char* name;
    std::function<void(UpdaterTestBed&)> arrange;
    std::string expectedVersion;
    std::string text;
};

// Has to be in the same namespace as its type, where googletest finds it by argument-dependent
// lookup.
void PrintTo(const UnpackedRefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// A fixture of its own because a parameterised suite has a single parameter type.
class UpdaterServiceUnpackedRefusalTest : public UpdaterServiceTest,
                                          public ::testing::WithParamInterface<UnpackedRefusalCase> {};

// Refusals after unpacking: the staging folder is removed again, the log file stays.
TEST_P(UpdaterServiceUnpackedRefusalTest, RefusesAndRemovesTheStagingFolder) {
    GetParam().arrange(bed);
    EXPECT_EQ(stage(GetParam().expectedVersion), GetParam().text);
    EXPECT_EQ(bed.notes().back(), "refused: " + GetParam().text);
    EXPECT_THAT(bed.stagingFolders(), IsEmpty());
    // Clearing the staging folder must not take the log along, as it holds the reason for the
    // refusal.
    EXPECT_TRUE(fs::exists(bed.log.file()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpdaterServiceUnpackedRefusalTest,
    ::testing::Values(
        UnpackedRefusalCase{"CorruptArchive",
                            [](UpdaterTestBed& bed) { std::ofstream(bed.archive(), std::ios::trunc) << "not a zip"; },
                            "2.0.0",
                            "the download could not be unpacked (bsdtar 1: bsdtar: Error opening archive: "
                            "Unrecognized archive format)"},
        UnpackedRefusalCase{"TwoItems",
                            [](UpdaterTestBed& bed) {
                                // An empty folder is enough: the items at the top of the archive
                                // are counted, here NORV.app and resource-forks, which makes two.
                                fs::create_directories(bed.root() / "new/resource-forks");
                                bed.writeArchive(bed.root() / "new", {"NORV.app", "resource-forks"});
                            },
                            "2.0.0", "the download holds 2 items, not just NORV.app"},
        UnpackedRefusalCase{"SignatureOfAnotherTeam",
                            [](UpdaterTestBed& bed) {
                                // The answer describes a signature by another team and fails the
                                // requirement. It is set under stagedApp because the real path
                                // lies in a staging folder that is not there yet when the case is
                                // arranged.
                                auto answer = signedByTeam("com.brenhold.norv", "OTHERTEAM1");
                                answer.validityStatus = CodeSigningStatus::requirementFailed;
                                bed.codeSigning.setAnswer(StagedPathCodeSigning::stagedApp, answer);
                            },
                            "2.0.0",
                            "the bundle is signed as com.brenhold.norv signed by team OTHERTEAM1; an update must be "
                            "signed by Developer ID team " +
                                std::string(CodeSignatureCheck::team) + " and notarized"},
        UnpackedRefusalCase{"OtherVersionThanOffered", [](UpdaterTestBed&) {}, "2.1",
                            "the unpacked app is version 2.0.0, not the 2.1 offered"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal names what the archive holds: the caller hears it as it is, the log file on one line.
TEST_F(UpdaterServiceTest, ARefusalNamingWhatTheArchiveHoldsStaysOnOneLineOfTheLog) {
    // The identifier contains a line break followed by text shaped like a genuine log line.
    // Written out as it is, it would add a line claiming that the new app had reported in.
    const std::string forged = "com.evil\n2024-05-01 14:03:07.125 [4711] finish: the new app reported in";
    // The constructor has already made an app here and packed it, so both the bundle and the
    // archive are made anew with the other identifier.
    fs::remove_all(bed.root() / "new");
    bed.makeApp(bed.root() / "new", "2.0.0", std::nullopt, forged);
    bed.writeArchive(bed.root() / "new", {"NORV.app"});

    const std::string refusal = "the unpacked app is " + forged + ", not com.brenhold.norv";
    EXPECT_EQ(stage("2.0.0"), refusal);
    // The log gets the text through LogText::outside, while the caller above receives it
    // unchanged.
    EXPECT_EQ(bed.notes().back(), "refused: " + LogText::outside(refusal));
    std::istringstream file(readFile(bed.log.file()));
    for (std::string line; std::getline(file, line);) {
        // Checks the raw file line by line, since the break would show up there as a line that
        // begins with the forged time and process number.
        EXPECT_NE(line.rfind("2024-05-01 14:03:07.125 [4711] finish:", 0), 0u) << line;
    }
}

TEST_F(UpdaterServiceTest, AToolThatCannotStartFailsWithItsErrorAndLeavesTheStagingFolder) {
    BsdtarUnpacker missing("/nonexistent/bsdtar");
    // The bed holds only a pointer, so the unpacker has to live until the request is over; as a
    // local of the test it does.
    bed.unpacker = &missing;

    const std::string description = "No such file or directory (/nonexistent/bsdtar)";
    EXPECT_EQ(stage("2.0.0"), description);
    // The log says failed, not refused: the tool gave an error and the service made no decision
    // about the update. The staging folder stays in this case, unlike after a refused archive.
    EXPECT_EQ(bed.notes().back(), "failed: " + description);
    EXPECT_EQ(bed.stagingFolders().size(), 1u);
}

TEST_F(UpdaterServiceTest, AFinishingStepThatCannotStartIsRefusedAndLeavesTheStagingFolder) {
    bed.processes = &bed.fakeProcesses;
    // EACCES is 13 on Linux, which gives the number and the words in the expected text.
    bed.fakeProcesses.setSpawnResult(unexpected(EACCES));

    const std::string text = "the finishing step could not start (posix_spawn 13: Permission denied)";
    EXPECT_EQ(stage("2.0.0"), text);
    EXPECT_EQ(bed.notes().back(), "refused: " + text);
    // One attempt with the full nine arguments: the service got as far as starting the step and
    // did not try again after the error.
    ASSERT_EQ(bed.fakeProcesses.spawns().size(), 1u);
    EXPECT_EQ(bed.fakeProcesses.spawns()[0].arguments.size(), 9u);
    EXPECT_EQ(bed.stagingFolders().size(), 1u);
}

TEST_F(UpdaterServiceTest, AServiceNotRunningFromItsBundleIsRefusedWhenCopyingIt) {
    bed.processes = &bed.fakeProcesses;
    // The program's path now lies outside the service bundle, while the bundle path stays as it
    // was. The caller and place checks still pass, and the mismatch comes up only when the bundle
    // is to be copied.
    bed.bundle.setExecutablePath(bed.root() / "elsewhere/com.brenhold.norv.updater");

    const std::string text = "the updater service is not running from its bundle (" + bed.serviceBundle().string() + ")";
    EXPECT_EQ(stage("2.0.0"), text);
    // Nothing may be started without a copy to start it from; the fake launcher would have noted
    // any attempt.
    EXPECT_THAT(bed.fakeProcesses.spawns(), IsEmpty());
    EXPECT_EQ(bed.stagingFolders().size(), 1u);
}

TEST_F(UpdaterServiceTest, RemovesStagingFoldersOlderThanAnHourAndKeepsTheRest) {
    bed.processes = &bed.fakeProcesses;
    // Ages are counted back from the bed's clock, not the computer's, because the service is to
    // judge them by the bed's time. The result is converted to the file clock, which
    // last_write_time expects.
    const auto at = [&](double secondsAgo) {
        const auto now = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(bed.clock.now().timeIntervalSince1970() - secondsAgo)));
        return std::chrono::file_clock::from_sys(now);
    };
    const auto folder = [&](const std::string& name, double secondsAgo) {
        fs::create_directories(bed.stagingRoot() / name / "unpacked");
        // Set after the inner folder is made, because creating an entry gives the folder around it
        // a new modification time and would undo the age.
        fs::last_write_time(bed.stagingRoot() / name, at(secondsAgo));
    };
    // Either side of the limit of 3600 seconds: 3601 has to go and 3599 has to stay.
    folder("OLD", 3601);
    folder("AN-HOUR", 3599);
    folder("RECENT", 10);
    std::ofstream(bed.log.file()) << "earlier\n";
    // Far older than the limit, yet the log must survive: it lies beside the staging folders but
    // is not one of them.
    fs::last_write_time(bed.log.file(), at(100000));

    EXPECT_EQ(stage("2.0.0"), std::nullopt);

    EXPECT_FALSE(fs::exists(bed.stagingRoot() / "OLD"));
    EXPECT_TRUE(fs::exists(bed.stagingRoot() / "AN-HOUR"));
    EXPECT_TRUE(fs::exists(bed.stagingRoot() / "RECENT"));
    // The old text still opens the file, so new notes were added after it and the file was not
    // started afresh.
    EXPECT_EQ(readFile(bed.log.file()).rfind("earlier\n", 0), 0u);
    // AN-HOUR, RECENT and the folder this request has just made.
    EXPECT_EQ(bed.stagingFolders().size(), 3u);
}

// Looks at how the delegate sets up a connection, without sending a request.
TEST_F(UpdaterServiceTest, TheDelegateRequiresItsCallerRequirementAndExportsTheProtocol) {
    auto environment = bed.environment();
    UpdaterListenerDelegate delegate("anchor apple generic", environment);
    FakeXpcListener listener;
    auto connection = std::make_shared<FakeXpcConnection>();

    EXPECT_TRUE(delegate.shouldAcceptNewConnection(listener, connection));
    // The requirement given to the delegate must reach the connection unchanged, since it decides
    // which callers are let through.
    EXPECT_EQ(connection->codeSigningRequirement(), "anchor apple generic");
    EXPECT_EQ(connection->exportedInterface(),
              (XpcInterface{"NorvUpdaterProtocol", {"stageWithExpectedVersion:reply:"}}));
    EXPECT_NE(connection->exportedObject(), nullptr);
    // Resumed exactly once: an XPC connection delivers no messages before it is resumed.
    EXPECT_EQ(connection->resumeCount(), 1);
}

}  // namespace
}  // namespace norv
