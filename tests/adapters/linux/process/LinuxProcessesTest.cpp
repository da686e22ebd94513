// Processes: the detached start in a session of its own without this process's descriptors,
// and the signal-0 probe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "adapters/linux/process/LinuxProcesses.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "support/TemporaryFolder.h"
#include "support/TestBundleBuilder.h"
#include "support/TestPrograms.h"

namespace norv {
namespace {

// Starts real child processes and judges them from outside: by exit status, by a report the child
// writes, and by the probe. The first test reads the child's JSON record only after waitForChild
// has returned, so the file is complete. The others cover a child that has ended and a program
// path that does not exist.
TEST(LinuxProcessesTest, StartsDetachedInANewSessionWithOnlyTheNullDeviceOpen) {
    TemporaryFolder folder;
    const auto app = TestBundleBuilder(folder / "NORV.app", "com.brenhold.norv").path();
    const auto record = folder / "process.json";
    useTestApp(app, {{"mode", "process"}, {"recordFile", record.string()}});
    // A descriptor this process keeps open across exec must not reach the child.
    int ends[2];
    // Plain pipe() sets no close-on-exec flag, so both ends would show in the child's report if
    // the spawn let them through.
    ASSERT_EQ(::pipe(ends), 0);

    LinuxProcesses processes;
    const auto executable = app / "Contents/MacOS/NORV";
    const auto child = processes.spawnDetached(executable, {executable.string()});
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(waitForChild(*child), 0);

    const auto reported = nlohmann::json::parse(folder.read("process.json"));
    EXPECT_EQ(reported["pid"], *child);
    // A session's id is the pid of the process that created it, so equality shows that the child
    // leads its own.
    EXPECT_EQ(reported["session"], *child);
    EXPECT_EQ(reported["descriptors"], (nlohmann::json{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
}

TEST(LinuxProcessesTest, ProbesTellARunningProcessFromAGoneOne) {
    LinuxProcesses processes;
    EXPECT_EQ(processes.probe(processes.currentProcessIdentifier()), ProcessProbe::running);
    const auto child = processes.spawnDetached("/bin/true", {"true"});
    ASSERT_TRUE(child.has_value());
    // Must come before the probe: an exited child stays a zombie, which signal 0 still finds,
    // until it is waited for.
    waitForChild(*child);
    EXPECT_EQ(processes.probe(*child), ProcessProbe::noSuchProcess);
}

TEST(LinuxProcessesTest, AProgramThatCannotStartGivesTheErrorNumber) {
    LinuxProcesses processes;
    const auto child = processes.spawnDetached("/nonexistent/program", {"program"});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), ENOENT);
}

}  // namespace
}  // namespace norv
