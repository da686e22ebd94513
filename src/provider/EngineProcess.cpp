#include "provider/EngineProcess.h"

#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adapters/linux/process/ProcessSpawn.h"
#include "adapters/linux/system/FileDescriptor.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// A folder of this user that no one else may write to: no other user can swap the configuration
// between its writing and the engine's reading.
bool ownedAndClosed(const fs::path& folder) {
    // lstat does not follow a symbolic link, so a link under the folder's name fails the directory
    // test. The mask 022 holds the write bits of group and others: mode 0755 passes, 0775 does
    // not.
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 022) == 0;
}

}  // namespace

EngineProcess::EngineProcess(fs::path engine, fs::path workFolder)
    : engine_(std::move(engine)), workFolder_(std::move(workFolder)) {}

EngineProcess::~EngineProcess() { stop(); }

Expected<void, std::string> EngineProcess::start(const std::string& configuration, ExitHandler onExit) {
    stop();
    std::error_code error;
    fs::create_directories(workFolder_, error);
    fs::permissions(workFolder_, fs::perms::owner_all, error);
    if (!ownedAndClosed(workFolder_) || !ownedAndClosed(workFolder_.parent_path())) {
        return unexpected("the engine's folder " + workFolder_.string() + " is not private to this user");
    }
    // A configuration file of an earlier version of the provider held the user's identifier.
    fs::remove(workFolder_ / "engine.json", error);
    const fs::path output = workFolder_ / "engine.log";
    FileDescriptor log(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        return unexpected(std::string("the engine's input cannot be made: ") + std::strerror(errno));
    }
    FileDescriptor ours(input[0]), theirs(input[1]);
    // Tells the parent why exec failed; closed by a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(std::string("the engine cannot be started: ") + std::strerror(errno));
    FileDescriptor reportRead(report[0]), reportWrite(report[1]);

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::string program = engine_.string(), flag = "-config", source = "stdin:";
    char* argv[] = {program.data(), flag.data(), source.data(), nullptr};
    const int logDescriptor = log.valid() ? log.get() : -1;
    const int nullDescriptor = logDescriptor < 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The provider may have ended between fork and prctl.
        if (::getppid() != parent) ::_exit(127);
        const int out = logDescriptor >= 0 ? logDescriptor : nullDescriptor;
        if (::dup2(theirs.get(), 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
        }
        // Every other descriptor of the provider (the application's socket above all) stays here,
        // except the report pipe, which exec closes.
        const unsigned keep = static_cast<unsigned>(reportWrite.get());
        if (keep > 3) ::close_range(3, keep - 1, 0);
        ::close_range(keep + 1, ~0U, 0);
        ::execv(argv[0], argv);
        const int failure = errno;
        [[maybe_unused]] const auto written = ::write(reportWrite.get(), &failure, sizeof failure);
        ::_exit(127);
    }
    if (nullDescriptor >= 0) ::close(nullDescriptor);
    if (child < 0) return unexpected("the proxy engine " + engine_.string() + " did not start: " + std::strerror(errno));
    theirs.reset();
    reportWrite.reset();
    int failure = 0;
    ssize_t count;
    while ((count = ::read(reportRead.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (count == static_cast<ssize_t>(sizeof failure)) {
        waitForChild(child);
        return unexpected("the proxy engine " + engine_.string() + " did not start: " + std::strerror(failure));
    }
    // The engine reads its configuration to the end of its input before it starts; one that
    // ended early shows through its exit.
    for (std::size_t offset = 0; offset < configuration.size();) {
        const ssize_t sent = ::send(ours.get(), configuration.data() + offset, configuration.size() - offset, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        offset += static_cast<std::size_t>(sent);
    }
    ours.reset();
    {
        std::lock_guard lock(mutex_);
        child_ = child;
        exited_ = false;
    }
    watcher_ = std::thread([this, pid = child, onExit = std::move(onExit)] {
        const int status = waitForChild(pid);
        {
            std::lock_guard lock(mutex_);
            exited_ = true;
        }
        exitedChanged_.notify_all();
        if (onExit) onExit(status);
    });
    return {};
}

void EngineProcess::stop(std::chrono::milliseconds grace) {
    pid_t child;
    {
        std::unique_lock lock(mutex_);
        child = child_;
        if (child > 0 && !exited_) {
            ::kill(child, SIGTERM);
            // The wait releases the mutex, which the watcher needs to set exited_.
            if (!exitedChanged_.wait_for(lock, grace, [this] { return exited_; })) ::kill(child, SIGKILL);
        }
    }
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(mutex_);
    child_ = -1;
}

bool EngineProcess::running() const {
    std::lock_guard lock(mutex_);
    return child_ > 0 && !exited_;
}

pid_t EngineProcess::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return exited_ ? -1 : child_;
}

std::string EngineProcess::lastOutput() const {
    std::ifstream in(workFolder_ / "engine.log");
    std::string line, last;
    while (std::getline(in, line)) {
        // The access lines name what went through, never what went wrong.
        if (line.find(" accepted ") != std::string::npos) continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) last = line;
    }
    // It may carry what a peer sent: no control character reaches the log.
    for (char& c : last) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return last.size() > 400 ? last.substr(0, 400) : last;
}

}  // namespace norv
