// One curl multi handle driven by a worker thread. Transfers are added and removed on that
// thread only; other threads hand it work with `post`.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace norv {

class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
public:
    using Command = std::function<void()>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // A transfer on the multi handle, as the engine sees it. Every call is on the worker thread.
    class Transfer {
    public:
        virtual ~Transfer() = default;
        // The moment the transfer has been idle too long; it then ends as timed out.
        virtual TimePoint idleDeadline() const = 0;
        // The transfer has left the multi handle with this result.
        virtual void transferEnded(CURLcode result) = 0;
        // The engine stops: leave without any callback.
        virtual void abandon() = 0;
    };

    static std::shared_ptr<CurlEngine> start();
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    // Runs `command` on the worker thread, after the commands posted before it. Dropped once the
    // engine has stopped.
    void post(Command command);
    // Ends every transfer without callbacks and ends the worker thread.
    void stop();
    bool isWorkerThread() const { return std::this_thread::get_id() == workerId_.load(); }

    // Worker thread only.
    void add(CURL* easy, std::shared_ptr<Transfer> transfer);
    void remove(CURL* easy);

private:
    CurlEngine();
    void run();
    void runCommands();
    void collectFinished();
    void endIdleTransfers();
    int pollTimeoutMilliseconds();

    CURLM* multi_ = nullptr;
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};

    std::mutex mutex_;
    std::deque<Command> commands_;
    bool stopping_ = false;

    std::map<CURL*, std::shared_ptr<Transfer>> running_;  // worker thread only
};

}  // namespace norv
