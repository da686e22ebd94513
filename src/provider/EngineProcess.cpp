/*
 * Runs one child program at a time: start ends any earlier child, writes the configuration into a
 * checked folder, spawns the program with its output going to a log file, and leaves a watcher
 * thread waiting for its end. That thread and the callers share child_ and exited_ under mutex_,
 * and the condition variable tells stop that the child is gone. The exit handler runs on the
 * watcher thread, which stop joins, so the handler must not call stop itself.
 */
#include "provider/EngineProcess.h"

#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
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
    // This also joins the previous watcher: assigning a new thread over one still joinable would
    // end the whole program.
    stop();
    std::error_code error;
    fs::create_directories(workFolder_, error);
    fs::permissions(workFolder_, fs::perms::owner_all, error);
    // The parent counts too, because whoever may write to it could rename the work folder and put
    // another in its place. The errors of the two calls above are not read; this test decides.
    if (!ownedAndClosed(workFolder_) || !ownedAndClosed(workFolder_.parent_path())) {
        return unexpected("the engine's folder " + workFolder_.string() + " is not private to this user");
    }
    const fs::path file = workFolder_ / "engine.json";
    // The configuration holds the user's identifier: readable by this user only. It lives only as
    // long as the engine reads it, so it is written without waiting for the disk.
    {
        std::error_code ignored;
        fs::remove(file, ignored);
        // With O_EXCL the file is always a new one, so mode 0600 applies; an existing file would
        // keep its old mode.
        FileDescriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        bool written = out.valid();
        for (std::size_t offset = 0; written && offset < configuration.size();) {
            const ssize_t count = ::write(out.get(), configuration.data() + offset, configuration.size() - offset);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) written = false;
            else offset += static_cast<std::size_t>(count);
        }
        if (!written) return unexpected("the engine's configuration cannot be written to " + file.string() + ": " + std::strerror(errno));
    }
    const fs::path output = workFolder_ / "engine.log";
    // Truncated at each start, so lastOutput does not quote an earlier run. A log that cannot be
    // opened does not prevent the start.
    FileDescriptor log(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    SpawnOptions options;
    options.standardOutput = log.valid() ? log.get() : -1;
    options.standardError = log.valid() ? log.get() : -1;
    const auto child = spawnProcess(engine_, {engine_.string(), "-config", file.string()}, options);
    if (!child) return unexpected("the proxy engine " + engine_.string() + " did not start: " + std::strerror(child.error()));
    {
        // Set before the watcher exists: a child that ends at once would otherwise have its
        // exited_ = true overwritten here.
        std::lock_guard lock(mutex_);
        child_ = *child;
        exited_ = false;
    }
    watcher_ = std::thread([this, pid = *child, onExit = std::move(onExit)] {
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
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) content.pop_back();
    // Of 1000 bytes the last 400 are kept, from offset 600, and then only what follows their last
    // line break.
    const std::size_t cut = content.size() > 400 ? content.size() - 400 : 0;
    std::string tail = content.substr(cut);
    if (const auto line = tail.rfind('\n'); line != std::string::npos) tail = tail.substr(line + 1);
    return tail;
}

}  // namespace norv
