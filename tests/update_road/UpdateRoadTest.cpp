// The real NORV program updating itself under the X server of the test run: the menu command
// "Check for Updates…" finds version 2 in the feed, the offer and the install question are answered
// with the keyboard, the archive downloads behind the progress sheet, is verified, staged by the
// real updater service and swapped in by its finishing step, and the relaunched NORV reports the
// update. Every fault on the way leaves a NORV that starts in the Applications folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "NorvRoad.h"
#include "update_core/UpdateResult.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventuallyEmpty(const std::function<std::vector<std::string>()>& list) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!list().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool eventuallyGone(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The sealed builds the tests start from, each made once: the installed version 1 and, for the
// tests that download it, the archive of a whole version 2.
struct Builds {
    TemporaryFolder folder;
    fs::path version1 = folder / "one" / "NORV.app";

    Builds() { NorvRoad::makeApp(version1, "1.0.0"); }

    const std::string& archive2() {
        if (archive2_.empty()) {
            NorvRoad::makeApp(folder / "two" / "NORV.app", "2.0.0");
            archive2_ = NorvRoad::zipOf(folder / "two", {"NORV.app"});
        }
        return archive2_;
    }

private:
    std::string archive2_;
};

class UpdateRoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) return;
        builds = new Builds;
    }
    static void TearDownTestSuite() {
        delete builds;
        builds = nullptr;
    }

    void SetUp() override {
        if (builds == nullptr) GTEST_SKIP() << "no X display to run NORV on";
        fs::copy(builds->version1, road.installedApp(),
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
    }

    // A NORV.app made for one fault, zipped; `afterSealing` changes it once it is sealed. It is
    // never run as NORV, so it goes without the program and the system extensions, which keeps
    // the archive small.
    static std::string faultArchive(const std::string& name, std::string_view version,
                                    const std::function<void(const fs::path&)>& change = {},
                                    const std::optional<NorvRoad::Signer>& signer = std::nullopt,
                                    const std::function<void(const fs::path&)>& afterSealing = {}) {
        const fs::path folder = builds->folder / name;
        NorvRoad::makeApp(
            folder / "NORV.app", version,
            [&](const fs::path& app) {
                fs::remove_all(app / "Contents/Library/SystemExtensions");
                NorvRoad::replaceFile(app / "Contents/MacOS/NORV", "#!/bin/sh\nexit 0\n");
                if (change) change(app);
            },
            signer);
        if (afterSealing) afterSealing(folder / "NORV.app");
        return NorvRoad::zipOf(folder, {"NORV.app"});
    }

    // Checks from the menu and answers both questions: the offer and the install.
    void downloadAndInstall(NorvRoad& on) {
        on.launch();
        ASSERT_TRUE(on.activate("checkForUpdates"));
        ASSERT_TRUE(on.waitFor("[update] 2.0.0 available (running 1.0.0); asking")) << on.log();
        on.pressReturn();
        ASSERT_TRUE(on.waitFor("[update] download verified: size and SHA-512 match the feed")) << on.log();
        on.pressReturn();
        ASSERT_TRUE(on.waitFor("[update] asking the updater service to stage 2.0.0")) << on.log();
    }

    // A Developer ID of another maker, under a root of its own.
    static NorvRoad::Signer anotherMaker() {
        const TestSigningIdentity otherRoot = TestSigningIdentity::root("Another Maker Root");
        const TestSigningIdentity other =
            otherRoot.issue({.commonName = "Developer ID Application: Another Maker (OTHERTEAM1)",
                             .organizationalUnit = "OTHERTEAM1",
                             .extensionOids = {}});
        return {builds->folder.write("other/key.pem", other.keyPem()),
                builds->folder.write("other/certificates.pem", other.chainPem())};
    }

    static NorvRoad::Archive goodArchive() { return {builds->archive2(), builds->archive2()}; }

    // Starts NORV 1, checks from the menu and answers the offer with "Download"; the position in
    // the log after the offer.
    std::size_t checkAndDownload(const std::string& screenshot = "") {
        road.launch();
        EXPECT_TRUE(road.waitFor("[update] feed https://updates.norv.example/publish/darwin/arm64/latest-mac.yml; "
                                 "first check in 30 s, then daily"))
            << road.log();
        EXPECT_TRUE(road.activate("checkForUpdates"));
        const auto offered = road.waitFor("[update] 2.0.0 available (running 1.0.0); asking");
        EXPECT_TRUE(offered) << road.log();
        if (!screenshot.empty()) road.screenshot(screenshot);
        road.pressReturn();
        EXPECT_TRUE(road.waitFor("[update] downloading https://updates.norv.example" + std::string(NorvRoad::archivePath)))
            << road.log();
        return offered.value_or(0);
    }

    // After a fault: version 1 is still the installed NORV and still runs, and nothing of the
    // download is left.
    void expectVersionOneStaysInPlace() {
        EXPECT_EQ(road.installedVersion(), "1.0.0");
        EXPECT_FALSE(fs::exists(road.appSupport() / "update.zip"));
        EXPECT_FALSE(road.waitForExit(0s)) << "NORV 1 ended\n" << road.log();
    }

    // The record the finishing step writes last, once it is there.
    std::optional<UpdateResult> closingRecord(std::chrono::seconds limit) const {
        const fs::path file = fs::relative(road.appSupport() / "update-result.json", road.folder.path());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            auto decoded = UpdateResult::decode(road.folder.read(file));
            if (decoded && decoded->finishedAt) return *decoded;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // The finishing step's closing record says version 2 came up, and it is installed.
    void expectVersionTwoInstalled() {
        const std::optional<UpdateResult> closing = closingRecord(60s);
        ASSERT_TRUE(closing) << road.folder.read(fs::relative(road.updaterLog(), road.folder.path()));
        EXPECT_TRUE(closing->ok) << closing->error.value_or("");
        EXPECT_EQ(closing->fromVersion, "1.0.0");
        EXPECT_EQ(closing->toVersion, "2.0.0");
        EXPECT_EQ(road.installedVersion(), "2.0.0");
    }

    // The update states the page of the given running version received, in order.
    std::vector<std::string> reportsOf(std::string_view running) const {
        std::vector<std::string> found;
        for (const std::string& report : road.pageReports()) {
            if (report.starts_with(std::string(running) + ": ")) found.push_back(report.substr(running.size() + 2));
        }
        return found;
    }

    static inline Builds* builds = nullptr;
    NorvRoad road;
};

TEST_F(UpdateRoadTest, TheMenuCheckInstallsVersionTwoWhichRelaunchesAndReportsTheUpdate) {
    NorvRoad::Archive archive = goodArchive();
    // Held half-way, so that the progress sheet can be seen.
    archive.response.holdAfter = archive.bytes.size() / 2;
    road.serve(archive);

    checkAndDownload("update-offer");
    ASSERT_TRUE(road.server->waitForHeld(1, 20s));
    road.screenshot("update-progress-sheet");
    road.server->release();

    ASSERT_TRUE(road.waitFor("[update] download verified: size and SHA-512 match the feed")) << road.log();
    road.pressReturn();  // "Install and Relaunch"
    ASSERT_TRUE(road.waitFor("[update] the updater has 2.0.0 staged; quitting so it can swap the bundle and relaunch"))
        << road.log();
    EXPECT_EQ(road.waitForExit(20s), 0) << road.log().substr(road.log().find("quitting so it can swap"), 3000);

    // The finishing step swaps, relaunches, sees the new NORV take its report away and closes
    // the record for the next start.
    const std::optional<UpdateResult> closing = closingRecord(60s);
    ASSERT_TRUE(closing) << road.folder.read(fs::relative(road.updaterLog(), road.folder.path()));
    EXPECT_TRUE(closing->ok) << closing->error.value_or("");
    EXPECT_EQ(closing->fromVersion, "1.0.0");
    EXPECT_EQ(closing->toVersion, "2.0.0");
    EXPECT_EQ(closing->log.back(), "removed the old bundle");
    EXPECT_EQ(road.installedVersion(), "2.0.0");
    EXPECT_TRUE(fs::exists(road.appSupport() / "last-update-result.json"));
    road.screenshot("update-relaunched");

    // The relaunched NORV writes to the finishing step's closed output; the next start reads the
    // closing record and logs it.
    const std::size_t before = road.log().size();
    road.quitAll();
    road.launch();
    EXPECT_TRUE(road.waitFor("[update] last update: 1.0.0 -> 2.0.0 ok=true\n", 20s, before)) << road.log();
    EXPECT_TRUE(road.waitFor("[update]   removed the old bundle\n", 5s, before)) << road.log();
    EXPECT_TRUE(eventuallyGone(road.appSupport() / "update-result.json"));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(road.applications())) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"NORV.app"});
}

// The page in the main window draws its own update interface: it asks for the check, shows the
// offer and, when its "Install" is pressed, asks for the install. NORV downloads, has the
// update staged and quits without any alert, and version 2 comes back showing the same page.
TEST_F(UpdateRoadTest, ThePageChecksAndInstallsVersionTwoWithoutAnAlert) {
    road.serve(goodArchive());
    road.showPage("load=status&idle=check");
    road.launch();
    ASSERT_TRUE(road.waitForPageReport("1.0.0: available 2.0.0")) << road.log();
    EXPECT_TRUE(road.waitFor("[update] 2.0.0 available (running 1.0.0); the page shows it\n")) << road.log();
    road.screenshot("update-offer-page");
    road.click();  // the keyboard to the page
    road.pressReturn();  // the page's "Install"

    ASSERT_TRUE(road.waitFor("[update] installing 2.0.0 (running 1.0.0), as the page asked\n")) << road.log();
    ASSERT_TRUE(road.waitFor("[update] download verified: size and SHA-512 match the feed\n")) << road.log();
    ASSERT_TRUE(road.waitFor("[update] the updater has 2.0.0 staged; quitting so it can swap the bundle and relaunch"))
        << road.log();
    EXPECT_EQ(road.waitForExit(20s), 0) << road.log();
    EXPECT_EQ(road.log().find("); asking"), std::string::npos) << road.log();
    EXPECT_EQ(reportsOf("1.0.0"),
              (std::vector<std::string>{"idle", "checking", "available 2.0.0", "installing 2.0.0"}));

    expectVersionTwoInstalled();
    // The relaunched version 2 loads the page, which asks again and finds nothing newer.
    EXPECT_TRUE(road.waitForPageReport("2.0.0: current")) << testing::PrintToString(road.pageReports());
    EXPECT_EQ(reportsOf("2.0.0"), (std::vector<std::string>{"idle", "checking", "current"}));
}

// Nobody asks: the first automatic check, 30 s after start, finds version 2 and, as the page has
// said it is ready but draws no update interface, offers it in an alert; the answers lead along
// the whole road to version 2.
TEST_F(UpdateRoadTest, TheFirstAutomaticCheckOffersVersionTwo) {
    road.serve(goodArchive());
    road.showPage();
    road.launch();
    ASSERT_TRUE(road.waitFor("; first check in 30 s, then daily\n")) << road.log();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(road.waitFor("[update] checking https://updates.norv.example/publish/darwin/arm64/latest-mac.yml "
                             "(running 1.0.0, automatic)\n",
                             45s))
        << road.log();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29s);
    ASSERT_TRUE(road.waitFor("[update] 2.0.0 available (running 1.0.0); asking\n")) << road.log();
    road.pressReturn();  // "Download"
    ASSERT_TRUE(road.waitFor("[update] download verified: size and SHA-512 match the feed\n")) << road.log();
    road.pressReturn();  // "Install and Relaunch"
    ASSERT_TRUE(road.waitFor("[update] the updater has 2.0.0 staged; quitting so it can swap the bundle and relaunch"))
        << road.log();
    EXPECT_EQ(road.waitForExit(20s), 0) << road.log();
    // An automatic check shows the page nothing until it has found something.
    EXPECT_EQ(reportsOf("1.0.0"), (std::vector<std::string>{"available 2.0.0", "installing 2.0.0"}));
    expectVersionTwoInstalled();
}

// Faults the application itself catches while downloading: each leaves version 1 running in
// place, without a downloaded file, and says why in its log.
TEST_F(UpdateRoadTest, ADownloadThatDoesNotMatchTheFeedIsDiscardedAndVersionOneStays) {
    const std::string& bytes = builds->archive2();
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char* fault;
        std::string served;
        std::string described;
        std::optional<std::uint64_t> closeAfter;
        std::string logged;
    } cases[] = {
        {"wrong size", bytes, bytes + "more", std::nullopt,
         "[update] download refused: the download is " + std::to_string(bytes.size()) + " bytes, the feed says " +
             std::to_string(bytes.size() + 4)},
        {"wrong digest", flipped, bytes, std::nullopt, "[update] download refused: the download's SHA-512 does not match the feed"},
        {"truncated", bytes, bytes, bytes.size() / 3, "[update] download failed: "},
        {"longer than the feed says", bytes, bytes.substr(0, bytes.size() - 4096), std::nullopt,
         "[update] download failed: the download is longer than the update feed says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        NorvRoad road;
        fs::copy(builds->version1, road.installedApp(),
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
        NorvRoad::Archive archive{c.served, c.described};
        archive.response.closeAfter = c.closeAfter;
        road.serve(archive);
        road.launch();
        ASSERT_TRUE(road.activate("checkForUpdates"));
        ASSERT_TRUE(road.waitFor("[update] 2.0.0 available (running 1.0.0); asking")) << road.log();
        road.pressReturn();
        EXPECT_TRUE(road.waitFor(c.logged)) << road.log();
        EXPECT_EQ(road.installedVersion(), "1.0.0");
        EXPECT_TRUE(eventuallyGone(road.appSupport() / "update.zip"));
        EXPECT_EQ(road.temporaryDownloads(), std::vector<std::string>{});
        EXPECT_FALSE(road.waitForExit(0s)) << road.log();
    }
}

TEST_F(UpdateRoadTest, CancellingTheProgressSheetRemovesThePartialDownload) {
    NorvRoad::Archive archive = goodArchive();
    archive.response.holdAfter = archive.bytes.size() / 2;
    road.serve(archive);
    checkAndDownload();
    ASSERT_TRUE(road.server->waitForHeld(1, 20s));
    EXPECT_EQ(road.temporaryDownloads().size(), 1u);

    road.pressReturn();  // "Cancel", the sheet's one button
    EXPECT_TRUE(road.waitFor("[update] download cancelled\n")) << road.log();
    road.server->release();
    EXPECT_TRUE(eventuallyEmpty([&] { return road.temporaryDownloads(); }));
    EXPECT_FALSE(fs::exists(road.appSupport() / "update.zip"));
    EXPECT_EQ(road.installedVersion(), "1.0.0");
    EXPECT_FALSE(road.waitForExit(0s)) << road.log();
}

TEST_F(UpdateRoadTest, AFeedAnswerThatIsNotAFeedOffersNothing) {
    NorvRoad::Archive archive = goodArchive();
    archive.feed = "<html><body>maintenance</body></html>";
    road.serve(archive);
    road.launch();
    ASSERT_TRUE(road.activate("checkForUpdates"));
    EXPECT_TRUE(road.waitFor("[update] the feed is not in the expected form\n")) << road.log();
    EXPECT_EQ(road.log().find("available"), std::string::npos) << road.log();
    EXPECT_EQ(road.server->requests().size(), 1u);
    EXPECT_EQ(road.installedVersion(), "1.0.0");
    EXPECT_FALSE(road.waitForExit(0s)) << road.log();
}

// Updates the updater service refuses to stage: version 1 keeps running in place, nothing was
// moved, and the refusal reaches the log.
TEST_F(UpdateRoadTest, AnUpdateTheServiceRefusesLeavesVersionOneRunningInPlace) {
    const NorvRoad::Signer otherSigner = anotherMaker();
    faultArchive("two-bundles", "2.0.0");
    fs::copy(builds->folder / "two-bundles" / "NORV.app", builds->folder / "two-bundles" / "Other.app",
             fs::copy_options::recursive | fs::copy_options::create_hard_links);
    struct Case {
        const char* fault;
        std::string archive;
        std::string refusal;
    } cases[] = {
        {"two bundles", NorvRoad::zipOf(builds->folder / "two-bundles", {"NORV.app", "Other.app"}),
         "the download holds 2 items, not just NORV.app"},
        {"a lower version than the feed says", faultArchive("lower", "0.9.0"),
         "the unpacked app is version 0.9.0, not the 2.0.0 offered"},
        {"sealed by another identity", faultArchive("other", "2.0.0", {}, otherSigner),
         "the bundle is signed as com.brenhold.norv signed by team OTHERTEAM1; an update must be signed by Developer ID "
         "team NORVTEAM01 and notarized"},
        {"changed after sealing", faultArchive("tampered", "2.0.0", {}, std::nullopt,
                                               [](const fs::path& app) {
                                                   std::ofstream(app / "Contents/Resources/added-after-sealing.txt")
                                                       << "changed";
                                               }),
         "the bundle's signature is not valid: Contents/Resources/added-after-sealing.txt was added and is not sealed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        NorvRoad road;
        fs::copy(builds->version1, road.installedApp(),
                 fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
        road.serve({c.archive, c.archive});
        downloadAndInstall(road);
        const auto refused = road.waitFor("[update] not installed: ");
        ASSERT_TRUE(refused) << road.log();
        const std::string line = road.log().substr(*refused, road.log().find('\n', *refused) - *refused);
        EXPECT_EQ(line, c.refusal);
        EXPECT_EQ(road.installedVersion(), "1.0.0");
        EXPECT_FALSE(fs::exists(road.appSupport() / "update-result.json"));
        EXPECT_FALSE(road.waitForExit(1s)) << road.log();
    }
}

// A NORV whose own seal does not vouch for it as the updater's host, with the updater inside it
// genuine: the service turns the caller away before it stages anything, and NORV 1 stays as it is.
// Asked for by the page, the install fails quietly and the page sees it fail with the version.
TEST_F(UpdateRoadTest, TheUpdaterRefusesACallerWhoseSealItDoesNotAccept) {
    const NorvRoad::Signer otherSigner = anotherMaker();
    struct Case {
        const char* fault;
        std::function<void(const fs::path&)> install;
        bool byPage;
    } cases[] = {
        {"sealed by another maker, from the menu",
         [&](const fs::path& app) { NorvRoad::makeApp(app, "1.0.0", {}, otherSigner); }, false},
        {"changed after sealing, from the page",
         [](const fs::path& app) {
             fs::copy(builds->version1, app,
                      fs::copy_options::recursive | fs::copy_options::create_hard_links |
                          fs::copy_options::copy_symlinks);
             std::ofstream(app / "Contents/Resources/added-after-sealing.txt") << "changed";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        NorvRoad road;
        c.install(road.installedApp());
        road.serve(goodArchive());
        if (c.byPage) {
            road.showPage("load=status&idle=check&available=install");
            road.launch();
            ASSERT_TRUE(road.waitFor("[update] installing 2.0.0 (running 1.0.0), as the page asked\n")) << road.log();
        } else {
            downloadAndInstall(road);
        }
        const auto refused = road.waitFor("[update] not installed: ");
        ASSERT_TRUE(refused) << road.log();
        const std::string line = road.log().substr(*refused, road.log().find('\n', *refused) - *refused);
        EXPECT_EQ(line, "NORV's updater service did not answer (The connection to service named "
                        "com.brenhold.norv.updater was interrupted.)");
        if (c.byPage) {
            ASSERT_TRUE(road.waitForPageReport("1.0.0: failed 2.0.0")) << testing::PrintToString(road.pageReports());
            EXPECT_EQ(road.pageReports(),
                      (std::vector<std::string>{"1.0.0: idle", "1.0.0: checking", "1.0.0: available 2.0.0",
                                                "1.0.0: installing 2.0.0", "1.0.0: failed 2.0.0"}));
        }
        // The request never reached the service's staging; nothing of it is left anywhere.
        const std::string updaterLog = road.folder.read(fs::relative(road.updaterLog(), road.folder.path()));
        EXPECT_EQ(updaterLog.find("stage requested"), std::string::npos) << updaterLog;
        std::vector<std::string> staged;
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(road.updaterLog().parent_path(), none)) {
            if (entry.is_directory()) staged.push_back(entry.path().filename());
        }
        EXPECT_EQ(staged, std::vector<std::string>{});
        EXPECT_EQ(road.installedVersion(), "1.0.0");
        EXPECT_TRUE(eventuallyGone(road.appSupport() / "update.zip"));
        EXPECT_FALSE(fs::exists(road.appSupport() / "update-result.json"));
        EXPECT_FALSE(road.waitForExit(1s)) << road.log();
    }
}

// A version 2 that ends at once when started: the finishing step puts version 1 back, starts it
// and says why in the record that the next start reads.
TEST_F(UpdateRoadTest, ANewVersionThatEndsAtLaunchIsRolledBack) {
    const std::string archive = faultArchive("ending", "2.0.0", [](const fs::path& app) {
        NorvRoad::replaceFile(app / "Contents/MacOS/NORV", "#!/bin/sh\nexit 3\n");
    });
    road.serve({archive, archive});
    downloadAndInstall(road);
    ASSERT_TRUE(road.waitFor("[update] the updater has 2.0.0 staged; quitting")) << road.log();
    EXPECT_EQ(road.waitForExit(20s), 0) << road.log().substr(road.log().find("quitting so it can swap"), 3000);

    const std::optional<UpdateResult> closing = closingRecord(60s);
    ASSERT_TRUE(closing) << road.folder.read(fs::relative(road.updaterLog(), road.folder.path()));
    EXPECT_FALSE(closing->ok);
    EXPECT_EQ(closing->error, "the new app quit before it finished launching");
    EXPECT_EQ(road.installedVersion(), "1.0.0");
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(road.applications())) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"NORV.app"});

    const std::size_t before = road.log().size();
    road.quitAll();
    road.launch();
    EXPECT_TRUE(road.waitFor("[update] last update: 1.0.0 -> 2.0.0 ok=false error=the new app quit before it finished "
                             "launching\n",
                             20s, before))
        << road.log();
}

}  // namespace
}  // namespace norv
