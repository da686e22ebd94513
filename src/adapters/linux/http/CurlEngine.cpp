#include "adapters/linux/http/CurlEngine.h"

#include <algorithm>
#include <vector>

#include "foundation/Fatal.h"

namespace norv {
namespace {

// A poll wakes up at least this often, so that idle deadlines are checked without waiting
// on curl.
constexpr int longestPollMilliseconds = 1000;

void initializeCurlOnce() {
    static const bool initialized = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialized) fatalError("curl could not be initialized");
}

}  // namespace

std::shared_ptr<CurlEngine> CurlEngine::start() {
    initializeCurlOnce();
    std::shared_ptr<CurlEngine> engine(new CurlEngine());
    // The thread holds the engine, so the engine outlives the loop even when the last other
    // owner lets go while the loop runs.
    engine->worker_ = std::thread([engine] {
        engine->workerId_ = std::this_thread::get_id();
        engine->run();
    });
    engine->workerId_ = engine->worker_.get_id();
    return engine;
}

CurlEngine::CurlEngine() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) fatalError("curl could not make a multi handle");
}

CurlEngine::~CurlEngine() {
    if (worker_.joinable()) worker_.detach();
    curl_multi_cleanup(multi_);
}

void CurlEngine::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
}

void CurlEngine::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (!worker_.joinable()) return;
    if (isWorkerThread()) {
        // Stopped from one of its own callbacks: the loop ends after this iteration.
        worker_.detach();
    } else {
        worker_.join();
    }
}

void CurlEngine::add(CURL* easy, std::shared_ptr<Transfer> transfer) {
    running_.emplace(easy, std::move(transfer));
    curl_multi_add_handle(multi_, easy);
}

void CurlEngine::remove(CURL* easy) {
    auto found = running_.find(easy);
    if (found == running_.end()) return;
    // The transfer owns the handle: keep it alive until the multi handle has let go of it.
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_, easy);
}

void CurlEngine::run() {
    for (;;) {
        runCommands();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        int stillRunning = 0;
        curl_multi_perform(multi_, &stillRunning);
        collectFinished();
        endIdleTransfers();
        curl_multi_poll(multi_, nullptr, 0, pollTimeoutMilliseconds(), nullptr);
    }
    // Left without callbacks: a transfer's owner learns nothing more once the engine is gone.
    auto running = std::move(running_);
    running_.clear();
    for (auto& [easy, transfer] : running) {
        curl_multi_remove_handle(multi_, easy);
        transfer->abandon();
    }
    std::deque<Command> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(commands_);
    }
}

void CurlEngine::runCommands() {
    std::deque<Command> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(commands_);
    }
    for (auto& command : batch) command();
}

void CurlEngine::collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        auto found = running_.find(easy);
        if (found == running_.end()) continue;
        std::shared_ptr<Transfer> transfer = found->second;
        remove(easy);
        transfer->transferEnded(result);
    }
}

void CurlEngine::endIdleTransfers() {
    TimePoint now = std::chrono::steady_clock::now();
    std::vector<std::pair<CURL*, std::shared_ptr<Transfer>>> expired;
    for (auto& [easy, transfer] : running_) {
        if (transfer->idleDeadline() <= now) expired.emplace_back(easy, transfer);
    }
    for (auto& [easy, transfer] : expired) {
        remove(easy);
        transfer->transferEnded(CURLE_OPERATION_TIMEDOUT);
    }
}

int CurlEngine::pollTimeoutMilliseconds() {
    {
        std::lock_guard lock(mutex_);
        if (!commands_.empty() || stopping_) return 0;
    }
    long curlTimeout = -1;
    curl_multi_timeout(multi_, &curlTimeout);
    long timeout = curlTimeout < 0 ? longestPollMilliseconds : std::min<long>(curlTimeout, longestPollMilliseconds);
    TimePoint now = std::chrono::steady_clock::now();
    for (auto& [easy, transfer] : running_) {
        auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(transfer->idleDeadline() - now).count();
        timeout = std::min<long>(timeout, std::max<long>(0, static_cast<long>(untilDeadline)));
    }
    return static_cast<int>(timeout);
}

}  // namespace norv
