// A data or download task over one CurlTransfer.
//
// The transfer runs on the engine's worker thread. A data task's completion runs there too; a
// download's events go through the session's delegate queue. Each queued event checks, when it
// runs, whether the task was cancelled or already completed, so that cancelling drops every
// event not yet delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "adapters/linux/http/CurlDownloadFile.h"
#include "adapters/linux/http/CurlEngine.h"
#include "adapters/linux/http/CurlSessionCore.h"
#include "adapters/linux/http/CurlTransfer.h"
#include "platform/HttpSession.h"
#include "platform/HttpTask.h"

namespace norv {

class CurlTask final : public HttpTask,
                       public CurlEngine::Transfer,
                       private CurlTransfer::Receiver,
                       public std::enable_shared_from_this<CurlTask> {
public:
    enum class Kind { data, download };

    static std::shared_ptr<CurlTask> make(Kind kind, const HttpRequest& request,
                                          std::shared_ptr<CurlSessionCore> core, std::shared_ptr<CurlEngine> engine,
                                          HttpSession::DataTaskCompletion completion);
    ~CurlTask() override;

    void resume() override;
    void cancel() override;
    std::optional<HttpResponse> response() const override;
    std::optional<WrittenFileDigest> writtenFileDigest() const override;

    // Worker thread only, from here on.
    CurlEngine::TimePoint idleDeadline() const override;
    void transferEnded(CURLcode result) override;
    void abandon() override;

    // Lets make() alone call the constructor through make_shared.
    class Token {
        Token() = default;
        friend class CurlTask;
    };
    CurlTask(Token, Kind kind, const HttpRequest& request, std::shared_ptr<CurlSessionCore> core,
             std::shared_ptr<CurlEngine> engine, HttpSession::DataTaskCompletion completion);

private:
    enum class Phase { created, running, ended };

    void responseArrived(const HttpResponse& response) override;
    bool receiveBody(std::span<const char> bytes) override;

    void start();
    void stopForCancel();
    void endWithError(const PlatformError& error);
    void completeData(Expected<HttpDataResponse, PlatformError> result);
    void postFinishedFile();
    void postCompletion(std::optional<PlatformError> error);
    void reportProgress();
    void deliverProgress();
    void accountEnded();
    void publishResponse(const std::optional<HttpResponse>& response);

    const Kind kind_;
    const HttpRequest request_;
    const std::shared_ptr<CurlSessionCore> core_;
    const std::shared_ptr<CurlEngine> engine_;

    std::atomic<bool> resumed_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> accounted_{false};
    bool refused_ = false;

    mutable std::mutex responseMutex_;
    std::optional<HttpResponse> response_;
    std::optional<WrittenFileDigest> writtenFileDigest_;

    // Worker thread only.
    Phase phase_ = Phase::created;
    HttpSession::DataTaskCompletion completion_;
    std::unique_ptr<CurlTransfer> transfer_;
    Bytes body_;
    std::optional<PlatformError> refusal_;  // why the task stopped its own transfer
    std::unique_ptr<CurlDownloadFile> file_;

    // Download progress: counted on the worker, reported on the delegate queue.
    std::atomic<std::int64_t> received_{0};
    std::atomic<std::int64_t> expected_{HttpDownloadDelegate::transferSizeUnknown};
    std::atomic<bool> progressPending_{false};
    std::int64_t progressAnnounced_ = 0;                // worker thread only
    CurlEngine::TimePoint progressAnnouncedAt_{};       // worker thread only

    // Inside the session's gate only.
    std::int64_t reported_ = 0;
    bool completionDelivered_ = false;
};

}  // namespace norv
