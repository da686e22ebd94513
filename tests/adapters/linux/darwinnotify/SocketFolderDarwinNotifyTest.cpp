#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"

extern char** environ;

namespace norv {
namespace {
namespace fs = std::filesystem;

constexpr const char* statusName = "com.QuillMar.tunnel.status.changed";

// Polls every 5 ms for up to 10 s. The condition is tried before the clock, so one that already
// holds returns at once. Callers pass conditions over atomics, because callbacks may change them
// on another thread.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// This test program started again as another process of the user, doing one thing of the port.
struct Child {
    pid_t pid = -1;
    FILE* output = nullptr;

    Child(const fs::path& folder, const std::string& action, int count = 0) {
        int pipe[2];
        EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=DarwinNotifyChild.DISABLED_Act";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        std::vector<std::string> entries{"NORV_NOTIFY_FOLDER=" + folder.string(), "NORV_NOTIFY_ACTION=" + action};
        if (count > 0) entries.push_back("NORV_NOTIFY_COUNT=" + std::to_string(count));
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        output = ::fdopen(pipe[0], "r");
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output) std::fclose(output);
    }
    // Reads output lines until one equals `line`; false at the end of the output.
    bool readUntil(const std::string& line) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, output)) {
            if (std::string(buffer) == line + "\n") return true;
        }
        return false;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

}  // namespace

// Run only as a child of the tests below: "observe" prints "ready", then "notified <n>" for the
// n-th notification, and ends after NORV_NOTIFY_COUNT of them (three by default); "post" posts
// NORV_NOTIFY_COUNT times (once by default).
TEST(DarwinNotifyChild, DISABLED_Act) {
    SocketFolderDarwinNotify notify(std::getenv("NORV_NOTIFY_FOLDER"));
    const char* count = std::getenv("NORV_NOTIFY_COUNT");
    if (std::string(std::getenv("NORV_NOTIFY_ACTION")) == "post") {
        for (int i = 0, posts = count ? std::atoi(count) : 1; i < posts; ++i) notify.post(statusName);
        return;
    }
    const int expected = count ? std::atoi(count) : 3;
    std::atomic<int> heard{0};
    notify.observe(statusName, [&] {
        std::printf("notified %d\n", ++heard);
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    ASSERT_TRUE(eventually([&] { return heard >= expected; }));
}

namespace {

TEST(SocketFolderDarwinNotifyTest, EveryObservingProcessHearsEveryPost) {
    TemporaryFolder folder;
    // The base folder has to be closed to other users, or the port refuses it, as the last test
    // shows.
    fs::permissions(folder.path(), fs::perms::owner_all);
    Child first(folder.path(), "observe");
    Child second(folder.path(), "observe");
    ASSERT_TRUE(first.readUntil("ready"));
    ASSERT_TRUE(second.readUntil("ready"));

    SocketFolderDarwinNotify poster(folder.path());
    std::atomic<int> otherName{0};
    poster.observe("com.QuillMar.something.else", [&] { ++otherName; });
    // Three posts match the three notifications after which each observing child ends with code 0;
    // a lost one would leave it waiting until its deadline and failing.
    for (int i = 0; i < 3; ++i) poster.post(statusName);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(otherName, 0);
    // The observers that ended left no socket behind.
    EXPECT_TRUE(fs::is_empty(folder / SocketFolderDarwinNotify::encodeName(statusName)));
}

// Far more posts than a socket queues, to a handler that does not return until the poster is
// done: each post is its own call all the same.
TEST(SocketFolderDarwinNotifyTest, NoPostIsLostWhileTheObserverIsSlow) {
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    constexpr int posts = 10000;
    SocketFolderDarwinNotify notify(folder.path());
    std::atomic<bool> posterDone{false};
    std::atomic<int> heard{0};
    notify.observe(statusName, [&] {
        while (!posterDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++heard;
    });
    Child poster(folder.path(), "post", posts);
    EXPECT_EQ(poster.wait(), 0);
    posterDone = true;
    EXPECT_TRUE(eventually([&] { return heard == posts; })) << heard;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heard, posts);
}

// An observer that stops reading holds a poster up once, for a bounded time, and hears posts
// again once it reads again; when its process is gone, the next post removes its socket.
TEST(SocketFolderDarwinNotifyTest, AnObserverThatStoppedReadingHoldsAPosterUpOnlyBriefly) {
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    std::ifstream limitFile("/proc/sys/net/unix/max_dgram_qlen");
    int queued = 10;
    limitFile >> queued;
    // What the stopped observer's socket holds, and one post after it reads again.
    Child observer(folder.path(), "observe", queued + 1);
    ASSERT_TRUE(observer.readUntil("ready"));
    ::kill(observer.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(observer.pid, &status, WUNTRACED), observer.pid);
    ASSERT_TRUE(WIFSTOPPED(status));

    SocketFolderDarwinNotify poster(folder.path());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queued + 20; ++i) poster.post(statusName);
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_GE(held, SocketFolderDarwinNotify::postWaitLimit);
    EXPECT_LT(held, SocketFolderDarwinNotify::postWaitLimit + std::chrono::seconds(1));

    ::kill(observer.pid, SIGCONT);
    ASSERT_TRUE(observer.readUntil("notified " + std::to_string(queued)));
    poster.post(statusName);
    EXPECT_TRUE(observer.readUntil("notified " + std::to_string(queued + 1)));
    EXPECT_EQ(observer.wait(), 0);

    Child gone(folder.path(), "observe");
    ASSERT_TRUE(gone.readUntil("ready"));
    ::kill(gone.pid, SIGKILL);
    gone.wait();
    const fs::path names = folder / SocketFolderDarwinNotify::encodeName(statusName);
    ASSERT_FALSE(fs::is_empty(names));
    const auto before = std::chrono::steady_clock::now();
    poster.post(statusName);
    EXPECT_LT(std::chrono::steady_clock::now() - before, SocketFolderDarwinNotify::postWaitLimit);
    EXPECT_TRUE(fs::is_empty(names));
}

// A name of any length is delivered, and long names that share their beginning stay apart,
// whatever the length of the socket's path would have been.
TEST(SocketFolderDarwinNotifyTest, NamesOfAnyLengthAreDelivered) {
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    const std::string prefix = "com.QuillMar." + std::string(90, 'x');
    const std::vector<std::string> names{prefix + ".one", prefix + ".two", std::string(300, '/'),
                                         prefix + std::string(2000, 'y')};
    SocketFolderDarwinNotify notify(folder.path());
    std::vector<std::atomic<int>> heard(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) notify.observe(names[i], [&heard, i] { ++heard[i]; });
    for (std::size_t i = 0; i < names.size(); ++i) {
        notify.post(names[i]);
        EXPECT_TRUE(eventually([&] { return heard[i] == 1; })) << names[i].size() << " bytes";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(heard[i], 1) << names[i].size() << " bytes";
}

TEST(SocketFolderDarwinNotifyTest, APostOfAnotherProcessReachesThisOne) {
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    SocketFolderDarwinNotify notify(folder.path());
    std::atomic<int> heard{0};
    notify.observe(statusName, [&] { ++heard; });
    notify.observe(statusName, [&] { heard += 10; });
    Child poster(folder.path(), "post");
    EXPECT_EQ(poster.wait(), 0);
    // One post must run both callbacks once: 1 + 10 = 11. A total of 10 would mean the first was
    // skipped, 12 that it ran twice.
    EXPECT_TRUE(eventually([&] { return heard == 11; })) << heard;
}

TEST(SocketFolderDarwinNotifyTest, APostRemovesTheSocketOfAProcessThatIsGone) {
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all);
    const fs::path names = folder / SocketFolderDarwinNotify::encodeName(statusName);
    fs::create_directories(names);
    fs::permissions(names, fs::perms::owner_all);
    const fs::path stale = names / "999999.0";
    // Binding a Unix socket creates a file that outlives the descriptor. After the close a
    // datagram sent there is refused, which tells a dead observer from a live one.
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(socket);  // bound, never unlinked: as a crashed observer leaves it

    SocketFolderDarwinNotify(folder.path()).post(statusName);
    EXPECT_FALSE(fs::exists(stale));
}

TEST(SocketFolderDarwinNotifyTest, NamesStayInsideTheirFolder) {
    // A leading dot and every slash are escaped, so no name can climb out: in "../escape" the
    // first dot becomes %2E, the second stays and the slash becomes %2F. The empty name still gets
    // a folder name of its own.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"com.QuillMar.tunnel.status.changed", "com.QuillMar.tunnel.status.changed"},
        {"../escape", "%2E.%2Fescape"},
        {"..", "%2E."},
        {"a/b c", "a%2Fb%20c"},
        {"", "%"},
    };
    for (const auto& [name, encoded] : cases) EXPECT_EQ(SocketFolderDarwinNotify::encodeName(name), encoded) << name;
}

TEST(SocketFolderDarwinNotifyTest, RefusesABaseFolderOthersMayEnter) {
    TemporaryFolder folder;
    fs::permissions(folder.path(), fs::perms::all);
    SocketFolderDarwinNotify notify(folder.path());
    // Refusal is silent: observe neither throws nor creates the folder for the name.
    notify.observe(statusName, [] {});
    EXPECT_FALSE(fs::exists(folder / SocketFolderDarwinNotify::encodeName(statusName)));
}

}  // namespace
}  // namespace norv
