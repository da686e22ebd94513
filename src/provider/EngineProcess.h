// The proxy engine as a child process: its configuration handed over on its standard input, so
// that the user's identifier never lies in a file; the program started without a shell; its end
// reported once; a stop that ends it (SIGTERM, then SIGKILL after a grace period); and the engine
// killed by the kernel when the thread that started it ends, so that no end of the provider, a
// kill included, leaves an engine behind on the tunnel's ports.
//
// Threading: start and stop from one thread, which lives as long as the engine should (the
// provider's main thread); the exit handler runs on the watcher thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include "foundation/Expected.h"

namespace norv {

class EngineProcess {
public:
    // The exit status, or the number of the signal that ended it.
    using ExitHandler = std::function<void(int status)>;

    EngineProcess(std::filesystem::path engine, std::filesystem::path workFolder);
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Starts the engine and hands it the configuration; `onExit` runs once when it ends, also
    // after `stop`.
    Expected<void, std::string> start(const std::string& configuration, ExitHandler onExit);
    // Ends the engine and waits for it; nothing when it is not running.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    bool running() const;
    pid_t processIdentifier() const;
    // The last line the engine wrote about its own working (not an access line), cut to 400
    // bytes, for error texts.
    std::string lastOutput() const;

private:
    std::filesystem::path engine_;
    std::filesystem::path workFolder_;
    mutable std::mutex mutex_;
    pid_t child_ = -1;
    bool exited_ = true;
    std::thread watcher_;
    std::condition_variable exitedChanged_;
};

}  // namespace norv
