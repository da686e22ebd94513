// The workspace over /proc and posix_spawn: launching a bundle as a new session, finding
// running applications by identifier and by process, ending them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

#include "adapters/linux/process/LinuxProcesses.h"
#include "adapters/linux/process/LinuxWorkspace.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestPrograms.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Fixture that starts real processes. open() turns the workspace's asynchronous launch into a
// blocking call and notes each started process in launched_, and runsFrom() then waits until that
// process can be seen as an application. A test needs both steps before it reads anything about
// the process.
class LinuxWorkspaceTest : public ::testing::Test {
protected:
    // Holds what the completion handler passed on. Both fields stay empty when open() gave up
    // waiting for it.
    struct Opened {
        std::optional<ProcessIdentifier> process;
        std::optional<PlatformError> error;
    };

    ~LinuxWorkspaceTest() override {
        for (const auto process : launched_) ::kill(process, SIGKILL);
    }

    // A bundle that runs the stand-in application until it is killed.
    fs::path stayingApp(const std::string& folderName, const std::string& identifier = "com.brenhold.norv") {
        const auto app = TestBundleBuilder(folder / folderName / "NORV.app", identifier).path();
        useTestApp(app, {{"mode", "stay"}});
        return app;
    }

    // Blocks until the workspace's completion handler has run, for at most 20 seconds. The handler
    // fills a local through references, and a process it reports is added to launched_ for the
    // destructor to kill.
    Opened open(const fs::path& app) {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Opened> opened;
        workspace.openApplication(app, {true, true}, [&](auto process, auto error) {
            std::lock_guard lock(mutex);
            opened = Opened{process, std::move(error)};
            // Notified with the lock still held: the waiter needs that lock to return from its
            // wait, so it cannot leave and destroy the condition variable while this call is using
            // it.
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        // The predicate also covers a handler that ran before the wait began; without it that
        // notification would be lost and the test would sit out the whole timeout.
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return opened.has_value(); }));
        if (opened && opened->process) launched_.push_back(*opened->process);
        return opened.value_or(Opened{});
    }

    // The process has started running the bundle's executable (it was spawned, then exec'd).
    bool runsFrom(ProcessIdentifier process, const fs::path& app) {
        // Polls, because a process id alone is not enough: until the exec the process does not yet
        // run the bundle's executable, and a lookup then gives no application or not this bundle.
        return eventually([&] {
            const auto running = workspace.runningApplication(process);
            return running && running->bundleURL() == app;
        });
    }

    TemporaryFolder folder;
    LinuxWorkspace workspace;
    LinuxProcesses processes;
    std::vector<ProcessIdentifier> launched_;
};

TEST_F(LinuxWorkspaceTest, OpensTheInfoPlistExecutableInASessionOfItsOwn) {
    const auto app = stayingApp("Applications");
    const auto opened = open(app);
    ASSERT_TRUE(opened.process) << opened.error->localizedDescription;
    ASSERT_TRUE(runsFrom(*opened.process, app));
    // A session's id is the process id of its leader, so equality shows that the application leads
    // a new session instead of sharing the test's.
    EXPECT_EQ(::getsid(*opened.process), *opened.process);
    const auto running = workspace.runningApplication(*opened.process);
    EXPECT_EQ(running->bundleIdentifier(), "com.brenhold.norv");
    EXPECT_EQ(running->processIdentifier(), *opened.process);
}

TEST_F(LinuxWorkspaceTest, AMissingExecutableGivesTheError) {
    const auto app = TestBundleBuilder(folder / "NORV.app", "com.brenhold.norv").remove("Contents/MacOS/NORV").path();
    const auto opened = open(app);
    EXPECT_EQ(opened.process, std::nullopt);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->localizedDescription,
              "No such file or directory (" + (app / "Contents/MacOS/NORV").string() + ")");
}

TEST_F(LinuxWorkspaceTest, ListsTheRunningApplicationsOfAnIdentifierWithTheirBundles) {
    const auto first = stayingApp("Applications");
    const auto second = stayingApp("Downloads");
    const auto other = stayingApp("Other", "com.example.other");
    // Two bundles share the default identifier and the third has its own, so the listing has to
    // return two of three.
    const auto a = open(first).process, b = open(second).process, c = open(other).process;
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(runsFrom(*a, first) && runsFrom(*b, second) && runsFrom(*c, other));

    // Other tests run applications of the same identifier at the same time, and processes come
    // and go: the workspace reads a process folder that holds only this test's three processes.
    const fs::path ownProcesses = folder / "proc";
    fs::create_directories(ownProcesses);
    for (const ProcessIdentifier process : {*a, *b, *c}) {
        // A link leads to the live /proc entry, so what is read through it is the process's
        // current state, as it would be in /proc itself.
        fs::create_directory_symlink("/proc/" + std::to_string(process), ownProcesses / std::to_string(process));
    }
    std::map<ProcessIdentifier, fs::path> found;
    for (const auto& running : LinuxWorkspace(ownProcesses).runningApplications("com.brenhold.norv")) {
        EXPECT_EQ(running->bundleIdentifier(), "com.brenhold.norv");
        // Keyed by process, so the comparison below does not depend on the order in which the
        // workspace lists them.
        found[running->processIdentifier()] = *running->bundleURL();
    }
    EXPECT_EQ(found, (std::map<ProcessIdentifier, fs::path>{{*a, first}, {*b, second}}));
}

TEST_F(LinuxWorkspaceTest, ForceTerminateEndsTheProcessAndTheWorkspaceReapsIt) {
    const auto app = stayingApp("Applications");
    const auto process = open(app).process;
    // Waiting here makes sure that the lookup below finds an application; a null result would be
    // dereferenced.
    ASSERT_TRUE(process && runsFrom(*process, app));

    EXPECT_TRUE(workspace.runningApplication(*process)->forceTerminate());
    // Gone entirely, not a zombie: the signal-0 probe says so.
    EXPECT_TRUE(eventually([&] { return processes.probe(*process) == ProcessProbe::noSuchProcess; }));
    EXPECT_EQ(workspace.runningApplication(*process), nullptr);
}

TEST_F(LinuxWorkspaceTest, AProcessOutsideAnyBundleIsNoApplication) {
    // The test program itself is running but lies in no bundle, while 0 is the id of no ordinary
    // process. Both give null.
    EXPECT_EQ(workspace.runningApplication(::getpid()), nullptr);
    EXPECT_EQ(workspace.runningApplication(0), nullptr);
}

}  // namespace
}  // namespace norv
