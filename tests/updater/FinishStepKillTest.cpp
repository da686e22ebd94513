// The finishing step killed (SIGKILL) at each of its changes to the file system, on the road that
// succeeds and on the one that rolls back: whatever point it dies at, the destination holds a
// whole, validly sealed bundle, the old or the new. The new bundle comes from a staging folder on
// another file system, as it does from the user's caches, so the copy between file systems is
// part of every road. Real updater program, real seals, real stand-in applications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "KillAtFileChange.h"
#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "foundation/DeploymentSettings.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestPrograms.h"
#include "update_core/BundleFacts.h"
#include "update_core/CodeSignatureCheck.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// A fresh folder on the shared-memory file system, which is not the temporary folder's.
class SharedMemoryFolder {
public:
    SharedMemoryFolder() {
        char pattern[] = "/dev/shm/norv-test-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~SharedMemoryFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool sameFileSystem(const fs::path& first, const fs::path& second) {
    struct stat a {}, b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

// Whether a process runs an executable from below `folder`.
bool somethingRunsFrom(const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::error_code unreadable;
        const auto executable = fs::read_symlink(it->path() / "exe", unreadable).string();
        if (!unreadable && executable.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

struct Road {
    const char* name;
    const char* newAppMode;  // "report": the swap succeeds; "quit": it is rolled back
    const char* finalVersion;
};

class FinishStepKillTest : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        if (!fs::exists(NORV_CODESIGN_KEY_FILE) || !fs::exists(NORV_NOTARY_KEY_FILE)) {
            GTEST_SKIP() << "the build has no signing identity of its own to sign test bundles with";
        }
        if (shm.path().empty() || sameFileSystem(shm.path(), folder.path())) {
            GTEST_SKIP() << "no second file system for the staging folder";
        }
        oldTemplate = sealedApp(folder / "template", "1.0.0", {{"mode", "quit"}});
        newTemplate = sealedApp(shm.path() / "template", "2.0.0",
                                {{"mode", GetParam().newAppMode}, {"resultFile", resultFile.string()}});
    }

    fs::path sealedApp(const fs::path& parent, std::string_view version, const nlohmann::json& behaviour) {
        const fs::path app = TestBundleBuilder::application(parent, "com.brenhold.norv", version).path();
        fs::remove_all(app / "Contents/XPCServices");
        useTestApp(app, behaviour);
        auto signer = CodeSigningIdentity::load(NORV_CODESIGN_KEY_FILE, NORV_CODESIGN_CERTIFICATES_FILE);
        auto notary = CodeSigningIdentity::load(NORV_NOTARY_KEY_FILE, NORV_NOTARY_CERTIFICATES_FILE);
        EXPECT_TRUE(signer && notary);
        for (const auto& sealed : {CodeSealer::seal(app, "com.brenhold.norv", &*signer, 1), CodeSealer::staple(app, *notary, 1)}) {
            EXPECT_TRUE(sealed.has_value()) << sealed.error();
        }
        return app;
    }

    // A fresh installed app and staging folder, linked from the sealed templates.
    void layOut() {
        for (const auto& run : {runFolder, stagingFolder}) fs::remove_all(run);
        fs::remove_all(resultFile.parent_path());
        fs::create_directories(destination().parent_path());
        fs::create_directories(newApp().parent_path());
        fs::create_directories(resultFile.parent_path());
        const auto linked = fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks;
        fs::copy(oldTemplate, destination(), linked);
        fs::copy(newTemplate, newApp(), linked);
    }

    std::optional<TracedRun> finishKilledAt(int change) {
        layOut();
        return runFinishKilledAt(change);
    }
    std::optional<TracedRun> runFinishKilledAt(int change) {
        const fs::path program = fs::path(NORV_UPDATER_SERVICE_BUNDLE) / "Contents/MacOS/com.brenhold.norv.updater";
        return runKillingAtChange(program,
                                  {"--finish", "0", newApp().string(), destination().string(), resultFile.string(),
                                   "1.0.0", "2.0.0", stagingFolder.string()},
                                  // A sanitized build cannot check for leaks under a tracer.
                                  {"HOME=" + (folder / "home").string(), "XDG_CACHE_HOME=" + (folder / "cache").string(),
                                   "ASAN_OPTIONS=detect_leaks=0"},
                                  change);
    }

    // A text naming what is wrong with the destination, or none when it is a whole sealed bundle.
    std::optional<std::string> problemAtDestination() {
        const auto facts = BundleFacts::read(destination());
        if (!facts) return "no readable bundle";
        if (facts->versionString != "1.0.0" && facts->versionString != "2.0.0") return "version " + facts->versionString;
        const auto signer = CodeSignatureCheck::check(
            codeSigning, destination(),
            {"com.brenhold.norv", std::string(CodeSignatureCheck::team), true, true});
        if (!signer) return signer.error().description();
        return std::nullopt;
    }

    fs::path destination() const { return runFolder / "Applications/NORV.app"; }
    fs::path newApp() const { return stagingFolder / "unpacked/NORV.app"; }

    TemporaryFolder folder;
    SharedMemoryFolder shm;
    fs::path runFolder = folder / "run";
    fs::path stagingFolder = shm.path() / "staging";
    fs::path resultFile = folder / "support/update-result.json";
    fs::path oldTemplate, newTemplate;
    CmsCodeSigning codeSigning{fs::path(DeploymentSettings::codeSigningTrustedRoots),
                               fs::path(DeploymentSettings::codeSigningNotaryRoots)};
};

TEST_P(FinishStepKillTest, TheDestinationHoldsAWholeBundleWhereverTheStepDies) {
    for (int change = 1;; ++change) {
        const auto run = finishKilledAt(change);
        ASSERT_TRUE(run.has_value()) << "the finishing step cannot be traced here";
        // The application it relaunched may still be starting; it must not outlive this round.
        ASSERT_TRUE(eventually([&] { return !somethingRunsFrom(runFolder) && !somethingRunsFrom(stagingFolder); }));
        const auto problem = problemAtDestination();
        if (!run->killed) {
            EXPECT_EQ(problem, std::nullopt);
            EXPECT_EQ(BundleFacts::read(destination())->versionString, GetParam().finalVersion);
            EXPECT_GT(change, 10);
            break;
        }
        ASSERT_EQ(problem, std::nullopt) << "killed at change " << change;
    }
}

// A step killed while it brings the new bundle in leaves it, whole or in part, hidden beside the
// destination; the next step removes what is left of it.
TEST_P(FinishStepKillTest, WhatAKilledStepLeftBesideTheDestinationIsRemovedByTheNextStep) {
    const auto leftovers = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(destination().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".NORV.app.new-", 0) == 0 || name.find(".partial-") != std::string::npos) found.push_back(entry.path());
        }
        return found;
    };
    std::vector<fs::path> left;
    for (int change = 1; left.empty(); ++change) {
        const auto run = finishKilledAt(change);
        ASSERT_TRUE(run.has_value()) << "the finishing step cannot be traced here";
        ASSERT_TRUE(run->killed) << "no change left anything beside the destination";
        ASSERT_TRUE(eventually([&] { return !somethingRunsFrom(runFolder) && !somethingRunsFrom(stagingFolder); }));
        left = leftovers();
    }
    // The next update: a new bundle staged again, and a finishing step that runs to its end.
    fs::remove_all(stagingFolder);
    fs::create_directories(newApp().parent_path());
    fs::copy(newTemplate, newApp(), fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
    const auto next = runFinishKilledAt(1 << 30);
    ASSERT_TRUE(next.has_value() && !next->killed);
    ASSERT_TRUE(eventually([&] { return !somethingRunsFrom(runFolder) && !somethingRunsFrom(stagingFolder); }));
    for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(problemAtDestination(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Roads, FinishStepKillTest,
                         ::testing::Values(Road{"Swap", "report", "2.0.0"}, Road{"RollBack", "quit", "1.0.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv
