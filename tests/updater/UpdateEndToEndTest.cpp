// The whole road with real programs: a signed stand-in application asks the updater program in
// its bundle, over the socket XPC, to stage a signed update; the service checks it with the
// code-signing adapter and starts the finishing step, which swaps the bundles and relaunches the
// new application, which reports in. Bundles are sealed with the build's signing identity, the
// one the updater program trusts.
#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "support/TemporaryFolder.h"
#include "support/TestArchive.h"
#include "support/TestBundleBuilder.h"
#include "support/TestPrograms.h"
#include "update_core/BundleFacts.h"
#include "update_core/UpdateResult.h"
#include "update_core/UpdaterXPC.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Kept relative because tests join it to a bundle's root with operator/; an absolute right-hand
// path would replace the left one instead of extending it.
const char* const servicePath = "Contents/XPCServices/com.brenhold.norv.updater.xpc";

class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // signedApp needs both keys, one to seal and one to notarize. Skipping in SetUp also keeps
        // the test body from running, so a build without keys reports skipped tests, not failures.
        if (!fs::exists(NORV_CODESIGN_KEY_FILE) || !fs::exists(NORV_NOTARY_KEY_FILE)) {
            GTEST_SKIP() << "the build has no signing identity of its own to sign test bundles with";
        }
        // Made before any program runs, since tests put update.zip in this folder themselves.
        fs::create_directories(appSupport);
    }

    // NORV.app with the built updater service inside, running the stand-in application, sealed
    // and notarized.
    fs::path signedApp(const fs::path& parent, std::string_view version, const nlohmann::json& behaviour) {
        const fs::path app = TestBundleBuilder::application(parent, "com.brenhold.norv", version).path();
        // The builder's own service has to go first: a recursive copy onto an existing folder
        // merges with it, and by default fails on a file that is already there.
        fs::remove_all(app / servicePath);
        fs::copy(NORV_UPDATER_SERVICE_BUNDLE, app / servicePath, fs::copy_options::recursive);
        // Comes before the sealing, because a bundle changed afterwards no longer matches its
        // seal.
        useTestApp(app, behaviour);
        auto signer = CodeSigningIdentity::load(NORV_CODESIGN_KEY_FILE, NORV_CODESIGN_CERTIFICATES_FILE);
        auto notary = CodeSigningIdentity::load(NORV_NOTARY_KEY_FILE, NORV_NOTARY_CERTIFICATES_FILE);
        EXPECT_TRUE(signer && notary);
        const unsigned threads = CmsCodeSigning::defaultHashingThreads();
        // The order matters and a braced list keeps it, as its elements are evaluated left to
        // right. The nested service is sealed first, because the app's seal covers what lies
        // inside the app; the notary's staple goes on last, onto the finished seal. All three have
        // run before the loop looks at the first result.
        for (const auto& sealed : {CodeSealer::seal(app / servicePath, "com.brenhold.norv.updater", &*signer, threads),
                                   CodeSealer::seal(app, "com.brenhold.norv", &*signer, threads),
                                   CodeSealer::staple(app, *notary, threads)}) {
            EXPECT_TRUE(sealed.has_value()) << sealed.error();
        }
        return app;
    }

    // Runs the application as a user would start it, with this test's home, to its end.
    nlohmann::json runUntilItQuits(const fs::path& app) {
        const fs::path executable = app / "Contents/MacOS/NORV";
        SpawnOptions options;
        options.standardOutput = 1;
        options.standardError = 2;
        // updaterLog and the result checks look under these two folders, so a program started
        // without them would leave its files where no test looks.
        options.environment = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + cache.string()};
        const auto child = spawnProcess(executable, {executable.string()}, options);
        EXPECT_TRUE(child.has_value());
        // Reaped at once: the finishing step waits for this process to be gone.
        EXPECT_EQ(child ? waitForChild(*child) : -1, 0);
        // With exceptions turned off, a missing or broken reply gives a discarded value. It
        // differs from the expected object, so the caller's comparison fails instead of the test
        // being thrown out of.
        return nlohmann::json::parse(folder.read("reply.json"), nullptr, false);
    }

    // The reply file named here is the one runUntilItQuits reads back, and the launch log is
    // shared with the update's behaviour, so both versions write to one list.
    nlohmann::json stageBehaviour(std::string expectedVersion = "2.0.0") const {
        return {{"mode", "stage"}, {"expectedVersion", expectedVersion}, {"replyFile", (folder / "reply.json").string()},
                {"launchLog", launches.string()}};
    }

    std::string updaterLog() const { return folder.read("cache/com.brenhold.norv.updater/updater.log"); }

    // Must stay the first member: those below are initialised from it in order of declaration, and
    // appSupport and resultFile in turn need home and appSupport.
    TemporaryFolder folder;
    fs::path home = folder / "home";
    fs::path cache = folder / "cache";
    fs::path appSupport = UpdaterXPC::appSupport(home, "com.brenhold.norv");
    fs::path resultFile = appSupport / "update-result.json";
    fs::path launches = folder / "launches.txt";
};

// Version 1.0.0 asks for the update and quits; version 2.0.0 carries the report behaviour, so the
// finishing step hears from it after the relaunch. The last program runs on its own after the
// first has ended, which is why the end is polled for and not waited on.
TEST_F(UpdateEndToEndTest, AStagedUpdateIsSwappedInRelaunchedAndReportsIn) {
    const fs::path installed = signedApp(folder / "Applications", "1.0.0", stageBehaviour());
    const fs::path update = signedApp(folder / "download", "2.0.0",
                                      {{"mode", "report"}, {"resultFile", resultFile.string()},
                                       {"launchLog", launches.string()}});
    // The archive holds NORV.app alone at its top level; the service refuses a download with any
    // second item.
    TestArchive::zip(appSupport / "update.zip", folder / "download", {"NORV.app"});

    // A null reply means the update was staged; a refusal would come back as text in the same
    // field.
    EXPECT_EQ(runUntilItQuits(installed), (nlohmann::json{{"reply", nullptr}}));

    // The finishing step ends by writing the closing record and removing its staging folder.
    std::optional<UpdateResult> record;
    const fs::path updaterFolder = cache / "com.brenhold.norv.updater";
    ASSERT_TRUE(eventually(
        [&] {
            // A record without finishedAt belongs to a step still under way and is passed over. A
            // finished one is kept across polls, so the record and the emptied folder need not be
            // seen in the same poll.
            auto decoded = UpdateResult::decode(folder.read(fs::relative(resultFile, folder.path())));
            if (decoded && decoded->finishedAt) record = *decoded;
            // Counts the entries of the updater's folder: the one left is updater.log, so the
            // staging folder is gone. The record is tested first, which keeps the iterator from
            // being opened, and from throwing, on a folder that does not exist yet.
            return record && std::distance(fs::directory_iterator(updaterFolder), fs::directory_iterator()) == 1;
        },
        std::chrono::seconds(90)))
        << updaterLog();
    EXPECT_TRUE(record->ok) << record->error.value_or("");
    EXPECT_EQ(record->fromVersion, "1.0.0");
    EXPECT_EQ(record->toVersion, "2.0.0");
    EXPECT_EQ(record->log.back(), "removed the old bundle");
    // Read from the path where 1.0.0 was installed: the new bundle has to take over the same
    // place.
    EXPECT_EQ(BundleFacts::read(installed)->versionString, "2.0.0");
    EXPECT_TRUE(fs::exists(appSupport / "last-update-result.json"));
    // No other name may remain beside the app, such as an old bundle set aside during the swap.
    for (const auto& entry : fs::directory_iterator(folder / "Applications")) {
        EXPECT_EQ(entry.path().filename(), "NORV.app");
    }
    const std::string launched = folder.read("launches.txt");
    // rfind with position 0 is a test for a prefix. The old version must open the file and the new
    // one must start a later line, which shows the order of the launches.
    EXPECT_EQ(launched.rfind("1.0.0 ", 0), 0u) << launched;
    EXPECT_NE(launched.find("\n2.0.0 "), std::string::npos) << launched;
    const std::string log = updaterLog();
    // The leading bracket closes the process number in front of a log line's text, so the match is
    // tied to the start of a note.
    EXPECT_NE(log.find("] stage requested by pid "), std::string::npos) << log;
    EXPECT_NE(log.find("] signature OK: com.brenhold.norv signed by team "), std::string::npos) << log;
    EXPECT_NE(log.find("] finish: the new app reported in\n"), std::string::npos) << log;
}

TEST_F(UpdateEndToEndTest, AnotherSignedCopyOfTheAppIsRefusedByTheService) {
    const fs::path installed = signedApp(folder / "Applications", "1.0.0", {{"mode", "quit"}});
    auto behaviour = stageBehaviour();
    // Points the copy in Downloads at the service inside the installed app. Both bundles are
    // sealed alike, so the signature cannot tell them apart and only the caller's place can.
    behaviour["servicePath"] = (installed / servicePath / "Contents/MacOS/com.brenhold.norv.updater").string();
    const fs::path copy = signedApp(folder / "Downloads", "1.0.0", behaviour);

    // The refusal arrives as a reply, so this caller was heard and then turned down, unlike the
    // callers in the tests below.
    EXPECT_EQ(runUntilItQuits(copy),
              (nlohmann::json{{"reply", "the update was requested by something other than the app that holds this updater"}}));
    EXPECT_EQ(BundleFacts::read(installed)->versionString, "1.0.0");
}

TEST_F(UpdateEndToEndTest, ACallerWhoseSealNoLongerHoldsIsNotHeard) {
    const fs::path installed = signedApp(folder / "Applications", "1.0.0", stageBehaviour());
    // One file added after sealing is enough to break the seal. The temporary stream closes at the
    // end of the statement, so the file is complete before the app starts.
    std::ofstream(installed / "Contents/Resources/added-after-signing.txt") << "changed";

    // An error in place of a reply: the connection ended before the service answered.
    EXPECT_EQ(runUntilItQuits(installed),
              (nlohmann::json{{"error", "The connection to service named com.brenhold.norv.updater was interrupted."}}));
    EXPECT_EQ(updaterLog().find("stage requested"), std::string::npos);
}

TEST_F(UpdateEndToEndTest, AProcessThatHandsItsSocketToAChildAndBecomesTheAppIsNotHeard) {
    // The app in stay mode keeps running, so the process that becomes it is still there as a
    // properly signed caller while the child uses the socket.
    const fs::path installed = signedApp(folder / "Applications", "1.0.0", {{"mode", "stay"}});
    const fs::path reply = folder / "reply.json";
    const fs::path intruder = testProgram("norv_test_intruder");
    SpawnOptions options;
    options.standardOutput = 1;
    options.standardError = 2;
    options.environment = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + cache.string()};
    const auto maker = spawnProcess(intruder,
                                    {intruder.string(), (installed / "Contents/MacOS/NORV").string(),
                                     (installed / servicePath / "Contents/MacOS/com.brenhold.norv.updater").string(),
                                     "2.0.0", reply.string()},
                                    options);
    ASSERT_TRUE(maker.has_value());

    // The result is only stored here and asserted after the kill, so a failed wait does not leave
    // the process running.
    const bool answered = eventually([&] { return fs::exists(reply); });
    // The maker of the pair runs the signed application now; it stays until it is stopped.
    ::kill(*maker, SIGKILL);
    waitForChild(*maker);

    ASSERT_TRUE(answered);
    EXPECT_EQ(nlohmann::json::parse(folder.read("reply.json"), nullptr, false), (nlohmann::json{{"error", "closed"}}));
    EXPECT_EQ(updaterLog().find("stage requested"), std::string::npos) << updaterLog();
}

// The request is written by a process that is not the application, before it becomes the signed
// application by exec: the kernel then names the application as the sender of those bytes.
TEST_F(UpdateEndToEndTest, ARequestWrittenBeforeTheWriterBecameTheAppIsNotHeard) {
    const fs::path installed = signedApp(folder / "Applications", "1.0.0", {{"mode", "stay"}});
    const fs::path update = signedApp(folder / "download", "2.0.0", {{"mode", "quit"}});
    // A valid update lies ready, so a request that was heard would have something to stage; the
    // last check of this test finds it still in place.
    TestArchive::zip(appSupport / "update.zip", folder / "download", {"NORV.app"});
    // A well-formed request with the interface and selector the service exports, so its form gives
    // no reason to ignore it.
    folder.write("request",
                 R"({"id":1,"interface":"NorvUpdaterProtocol","selector":"stageWithExpectedVersion:reply:","argument":"2.0.0"})");
    const fs::path answers = folder / "answers.json";
    const fs::path probe = testProgram("norv_test_exec_probe");
    SpawnOptions options;
    options.standardOutput = 1;
    options.standardError = 2;
    options.environment = {"HOME=" + home.string(), "XDG_CACHE_HOME=" + cache.string()};
    const auto maker = spawnProcess(probe,
                                    {probe.string(), (installed / servicePath / "Contents/MacOS/com.brenhold.norv.updater").string(),
                                     "NORV_XPC_SERVICE_FD", (folder / "request").string(),
                                     answers.string(), (installed / "Contents/MacOS/NORV").string()},
                                    options);
    ASSERT_TRUE(maker.has_value());

    const bool answered = eventually([&] { return fs::exists(answers); }, std::chrono::seconds(40));
    ::kill(*maker, SIGKILL);
    waitForChild(*maker);

    ASSERT_TRUE(answered);
    const auto seen = nlohmann::json::parse(folder.read("answers.json"), nullptr, false);
    // Frames of other kinds may arrive, but none may carry a reply. The call to at throws when the
    // list is missing, so an unreadable answers file fails the test instead of passing as an empty
    // list.
    for (const auto& frame : seen.at("frames")) {
        EXPECT_FALSE(nlohmann::json::parse(frame.get<std::string>(), nullptr, false).contains("reply")) << frame;
    }
    EXPECT_EQ(updaterLog().find("stage requested"), std::string::npos) << updaterLog();
    EXPECT_EQ(BundleFacts::read(installed)->versionString, "1.0.0");
    EXPECT_TRUE(fs::exists(appSupport / "update.zip"));
}

}  // namespace
}  // namespace norv
