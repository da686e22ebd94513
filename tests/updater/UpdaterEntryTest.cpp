// The program's entry: which role the arguments choose, where the service finds its host and
// what it requires of callers; and the built program itself, started as a real process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/linux/process/ProcessSpawn.h"
#include "support/FakeXpc.h"
#include "support/TemporaryFolder.h"
#include "UpdaterTestBed.h"
#include "updater/UpdaterEntry.h"
#include "updater/UpdaterService.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Drives the updater's entry point in two ways: in this process with fakes, and as a child process
// built from the real service bundle. The in-process tests arrange the bed first and then run,
// because the environment is built from the bed at that moment; they judge by exit status, noted
// messages and whether the listener was resumed. A table of paths pins down which locations count
// as inside an app. The child process tests redirect its home and cache folders into a temporary
// folder, then read the log it wrote there.
class UpdaterEntryTest : public ::testing::Test {
protected:
    int run(const std::vector<std::string>& arguments) {
        // Replaces the environment of an earlier run, so a test that changes the bed between two
        // calls has the change seen by the second.
        environment_.emplace(bed.environment());
        return UpdaterEntry::run(arguments, *environment_, xpc);
    }

    // Declared before environment_, so it is destroyed after the environment that was built from
    // it.
    UpdaterTestBed bed;
    FakeXpc xpc;
    std::optional<UpdaterEnvironment> environment_;
};

TEST_F(UpdaterEntryTest, TheFirstFinishArgumentHandsTheRestToTheFinishingStep) {
    // Everything up to the first "--finish" is dropped, leaving ["only"]. In the next call the
    // list starts with the flag, and its second "--finish" stays an ordinary argument: ["a",
    // "--finish"]. Both lists are too short, hence status 2.
    EXPECT_EQ(run({"/x/updater", "first", "--finish", "only"}), 2);
    EXPECT_EQ(run({"--finish", "a", "--finish"}), 2);
    EXPECT_THAT(bed.notes(), ElementsAre(R"(finish: bad arguments ["only"])", R"(finish: bad arguments ["a", "--finish"])"));
    EXPECT_EQ(xpc.listener()->resumeCount(), 0);
}

TEST_F(UpdaterEntryTest, ServesConnectionsWithACallerRequirementForTheHostsIdentifierAndTeam) {
    // Offer a connection from inside the service loop, as the platform does.
    class OfferingListener final : public XpcListener {
    public:
        // The delegate is held weakly, so the entry must still own it when it calls resume();
        // otherwise lock() would give null there.
        void setDelegate(std::weak_ptr<XpcListenerDelegate> delegate) override { delegate_ = std::move(delegate); }
        // Makes one offer and returns, which lets run() come back with 0 instead of waiting for
        // further connections.
        void resume() override { accepted = delegate_.lock()->shouldAcceptNewConnection(*this, connection); }
        std::weak_ptr<XpcListenerDelegate> delegate_;
        std::shared_ptr<FakeXpcConnection> connection = std::make_shared<FakeXpcConnection>();
        bool accepted = false;
    };
    class ListenerXpc final : public Xpc {
    public:
        std::shared_ptr<XpcConnection> connectionToService(std::string_view) override { return nullptr; }
        std::shared_ptr<XpcListener> serviceListener() override { return listener; }
        std::shared_ptr<OfferingListener> listener = std::make_shared<OfferingListener>();
    } offering;
    environment_.emplace(bed.environment());

    EXPECT_EQ(UpdaterEntry::run({"/x/updater"}, *environment_, offering), 0);

    EXPECT_TRUE(offering.listener->accepted);
    // The identifier is the host app's, without the service's own ".updater" ending. The team
    // comes from the constant, so the test follows a change of it.
    EXPECT_EQ(offering.listener->connection->codeSigningRequirement(),
              "anchor apple generic and identifier \"com.brenhold.norv\" and certificate leaf[subject.OU] = \"" +
                  std::string(CodeSignatureCheck::team) + "\"");
}

TEST_F(UpdaterEntryTest, DoesNotServeOutsideAReadableAppBundle) {
    // No app lies three levels above this path, so the location alone stops the service.
    const fs::path copied = bed.root() / "staging/com.brenhold.norv.updater.xpc";
    bed.bundle.setBundlePath(copied);
    EXPECT_EQ(run({"/x/updater"}), 1);

    // The location is right again and just the app's Info.plist is missing, which shows that
    // readability is checked too. Both causes give status 1 and the same wording.
    bed.bundle.setBundlePath(bed.serviceBundle());
    fs::remove(bed.installedApp() / "Contents/Info.plist");
    EXPECT_EQ(run({"/x/updater"}), 1);

    EXPECT_THAT(bed.notes(), ElementsAre("not inside a readable app bundle (" + copied.string() + "); not serving",
                                         "not inside a readable app bundle (" + bed.serviceBundle().string() +
                                             "); not serving"));
    // Both runs share this fake, so zero covers the two of them.
    EXPECT_EQ(xpc.listener()->resumeCount(), 0);
}

TEST(UpdaterServiceHostApp, IsTheAppThreeLevelsAboveAServiceInItsXpcServices) {
    // The first three rows are accepted: a trailing slash changes nothing, and "a/../b/./"
    // collapses to "b/". The others each break the pattern at one point: no extension, a wrong
    // extension, PlugIns for XPCServices, Resources for Contents, and too few levels.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/Applications/NORV.app/Contents/XPCServices/com.brenhold.norv.updater.xpc", "/Applications/NORV.app"},
        {"/Applications/NORV.app/Contents/XPCServices/com.brenhold.norv.updater.xpc/", "/Applications/NORV.app"},
        {"/Users/a/../b/./NORV.app/Contents/XPCServices/x.xpc", "/Users/b/NORV.app"},
        {"/Applications/NORV/Contents/XPCServices/x.xpc", std::nullopt},
        {"/Applications/NORV.bundle/Contents/XPCServices/x.xpc", std::nullopt},
        {"/Applications/NORV.app/Contents/PlugIns/x.xpc", std::nullopt},
        {"/Applications/NORV.app/Resources/XPCServices/x.xpc", std::nullopt},
        {"/tmp/5E1F/com.brenhold.norv.updater.xpc", std::nullopt}};
    for (const auto& [service, host] : cases) {
        FakeBundle bundle{fs::path(service)};
        const auto found = UpdaterService::hostApp(bundle);
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, host) << service;
    }
}

// The built program, started as the system would start it: a copy of its service bundle taken
// out of any application, and the finishing step with too few arguments.
class UpdaterProgramTest : public ::testing::Test {
protected:
    // Returns the child's exit status, or -1 if it could not be started, which the expected 1 and
    // 2 cannot be confused with.
    int runProgram(const std::vector<std::string>& arguments) {
        const fs::path bundle = folder / "copy/com.brenhold.norv.updater.xpc";
        // The bundle is copied once per test folder; a second recursive copy onto existing files
        // would fail. The parent must be created first, since fs::copy makes just the last folder.
        if (!fs::exists(bundle)) {
            fs::create_directories(bundle.parent_path());
            fs::copy(NORV_UPDATER_SERVICE_BUNDLE, bundle, fs::copy_options::recursive);
        }
        const fs::path executable = bundle / "Contents/MacOS/com.brenhold.norv.updater";
        std::vector<std::string> argv{executable.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        SpawnOptions options;
        // Keeps the child's log out of the account's own folders and puts it where logFile()
        // looks.
        options.environment = {"HOME=" + (folder / "home").string(), "XDG_CACHE_HOME=" + (folder / "cache").string()};
        auto child = spawnProcess(executable, argv, options);
        return child ? waitForChild(*child) : -1;
    }
    std::string logFile() const { return readFile(folder / "cache/com.brenhold.norv.updater/updater.log"); }

    TemporaryFolder folder;
};

TEST_F(UpdaterProgramTest, ACopyOutsideTheAppDoesNotServe) {
    EXPECT_EQ(runProgram({}), 1);
    const std::string expected =
        "not inside a readable app bundle (" + (folder / "copy/com.brenhold.norv.updater.xpc").string() + "); not serving\n";
    const std::string log = logFile();
    // Without this check a short log would make the subtraction below wrap around and substr
    // throw. The end of the log is compared because the text in front of the message differs from
    // run to run.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
}

TEST_F(UpdaterProgramTest, SixFinishArgumentsEndWithStatusTwoAndNoResultFile) {
    // Handed over as the fourth value, so the program has been told the path and still must not
    // write to it. A complete call has seven values after the flag; the staging folder is the one
    // left out here.
    const fs::path resultFile = folder / "result/update-result.json";
    EXPECT_EQ(runProgram({"--finish", "1", "/new/NORV.app", "/Applications/NORV.app", resultFile.string(), "1.0", "2.0"}),
              2);
    EXPECT_FALSE(fs::exists(resultFile));
    // The expected text stops before the result path, which lies in a temporary folder and changes
    // with each run.
    EXPECT_NE(logFile().find(R"( finish: bad arguments ["1", "/new/NORV.app", "/Applications/NORV.app", ")"),
              std::string::npos);
}

}  // namespace
}  // namespace norv
