/*
 * Drives one request through the phases created, running and ended. Since resume() and cancel()
 * may come from other threads, they set an atomic flag and post a command; start(),
 * stopForCancel() and curl's callbacks then work on the engine's worker. Body pieces gather in
 * memory for a data task and in a file for a download. transferEnded() turns curl's result into a
 * response or an error, and completionDelivered_, used inside the session's gate, keeps the
 * completion to one call. accountEnded() tells the session once that the task is over.
 */
#include "adapters/linux/http/CurlTask.h"

#include <utility>

#include "adapters/linux/http/CurlErrors.h"
#include "adapters/linux/http/DesktopProxyResolver.h"
#include "platform/HttpError.h"

namespace norv {
namespace {

// Either limit is enough for a report: 100 KiB that arrive 10 ms after the last one wait, but 60
// ms after it they are announced.
constexpr std::int64_t progressStepBytes = 256 * 1024;
constexpr auto progressStepInterval = std::chrono::milliseconds(50);

}  // namespace

// Registration needs the finished shared_ptr, so it happens here and not in the constructor.
std::shared_ptr<CurlTask> CurlTask::make(Kind kind, const HttpRequest& request, std::shared_ptr<CurlSessionCore> core,
                                         std::shared_ptr<CurlEngine> engine,
                                         HttpSession::DataTaskCompletion completion) {
    auto task = std::make_shared<CurlTask>(Token{}, kind, request, std::move(core), std::move(engine),
                                           std::move(completion));
    if (!task->core_->addTask(task)) {
        // Made on an invalidated session: it completes with the cancelled error once resumed.
        task->refused_ = true;
        // A refused task must not reach taskEnded(), so it is marked as already accounted for.
        task->accounted_ = true;
    }
    return task;
}

CurlTask::CurlTask(Token, Kind kind, const HttpRequest& request, std::shared_ptr<CurlSessionCore> core,
                   std::shared_ptr<CurlEngine> engine, HttpSession::DataTaskCompletion completion)
    : kind_(kind), request_(request), core_(std::move(core)), engine_(std::move(engine)),
      completion_(std::move(completion)) {}

CurlTask::~CurlTask() {
    // A task dropped before it ended must not hold its session's invalidation open.
    accountEnded();
}

// A second call does nothing. The posted command holds a reference, so the task lives until it has
// run even if the caller drops it.
void CurlTask::resume() {
    if (resumed_.exchange(true)) return;
    engine_->post([self = shared_from_this()] { self->start(); });
}

// The flag takes effect before the command does: receiveBody() and events already queued look at
// it. A task that was never resumed also ends this way, with the cancelled error.
void CurlTask::cancel() {
    if (cancelRequested_.exchange(true)) return;
    engine_->post([self = shared_from_this()] { self->stopForCancel(); });
}

std::optional<HttpResponse> CurlTask::response() const {
    std::lock_guard lock(responseMutex_);
    return response_;
}

std::optional<WrittenFileDigest> CurlTask::writtenFileDigest() const {
    std::lock_guard lock(responseMutex_);
    return writtenFileDigest_;
}

// Without a transfer there is nothing to time out, so the deadline lies at the end of time.
CurlEngine::TimePoint CurlTask::idleDeadline() const {
    return transfer_ ? transfer_->idleDeadline() : CurlEngine::TimePoint::max();
}

void CurlTask::start() {
    // A cancel already asked for ends the task in its own command, which follows.
    if (phase_ != Phase::created || cancelRequested_) return;
    // With the session gone no callback could be delivered, so the task ends silently and its
    // destructor does the accounting.
    if (core_->isGone()) {
        phase_ = Phase::ended;
        return;
    }
    if (refused_) {
        endWithError(HttpError::cancelledError());
        return;
    }
    const auto& configuration = core_->configuration();
    auto proxy = DesktopProxyResolver::lookup(request_.url);
    if (!proxy) {
        endWithError(proxy.error());
        return;
    }
    // A request's own time-out wins over the session's; the limit for the whole resource comes
    // from the session alone.
    CurlTransfer::Options options{request_.timeoutInterval.value_or(configuration.timeoutIntervalForRequest),
                                  configuration.timeoutIntervalForResource, kind_ == Kind::download, std::move(*proxy)};
    auto transfer = CurlTransfer::make(request_, options, *this);
    if (!transfer) {
        endWithError(transfer.error());
        return;
    }
    // The file is made only after the request proved valid, so a malformed one creates none. The
    // transfer stays in a local until then, and an early return releases it.
    if (kind_ == Kind::download) {
        auto file = CurlDownloadFile::create(core_->temporaryFolder());
        if (!file) {
            endWithError(file.error());
            return;
        }
        file_ = std::move(*file);
    }
    transfer_ = std::move(*transfer);
    phase_ = Phase::running;
    engine_->add(transfer_->easy(), shared_from_this());
}

void CurlTask::stopForCancel() {
    if (phase_ == Phase::ended) return;  // queued events turn into the cancelled completion
    // The handle leaves the engine before the transfer is reset, because libcurl wants an easy
    // handle out of its multi handle before it is cleaned up.
    if (phase_ == Phase::running) engine_->remove(transfer_->easy());
    transfer_.reset();
    file_.reset();
    endWithError(HttpError::cancelledError());
}

// Ends the task without any callback. Clearing the completion releases whatever it captured.
void CurlTask::abandon() {
    if (phase_ == Phase::running) engine_->remove(transfer_->easy());
    phase_ = Phase::ended;
    transfer_.reset();
    file_.reset();
    completion_ = nullptr;
    accountEnded();
}

void CurlTask::transferEnded(CURLcode result) {
    phase_ = Phase::ended;
    // The response and the error details are read from the curl handle, so they must be taken
    // before transfer_ is reset below.
    std::optional<HttpResponse> response = transfer_->finalResponse();
    std::optional<PlatformError> error;
    if (result != CURLE_OK) {
        // A stop from inside a callback reaches curl as a plain write error, so the recorded
        // reasons are asked first. A body past its maximum, for example, gives bodyTooLong and not
        // a failed write.
        if (refusal_) {
            error = std::move(refusal_);
        } else if (transfer_->refusal()) {
            error = transfer_->refusal();
        } else if (transfer_->proxyRefusedTunnel()) {
            error = CurlErrors::toPlatformError(CURLE_COULDNT_CONNECT, 0);
        } else {
            error = CurlErrors::toPlatformError(result, transfer_->osErrno(), transfer_->effectiveUrl());
        }
    }
    transfer_.reset();
    publishResponse(response);

    if (kind_ == Kind::data) {
        if (error) {
            completeData(unexpected(std::move(*error)));
        } else if (!response) {
            // curl reported success, yet no response arrived whole, so there is no status to hand
            // over.
            completeData(unexpected(CurlErrors::toPlatformError(CURLE_WEIRD_SERVER_REPLY, 0)));
        } else {
            completeData(HttpDataResponse{std::move(*response), std::move(body_)});
        }
        return;
    }
    if (!error && !file_->finish()) error = CurlErrors::cannotWriteToFile();
    // Published before the events are queued, so a delegate can already read the digest in its
    // callbacks.
    if (!error && file_->digest()) {
        std::lock_guard lock(responseMutex_);
        writtenFileDigest_ = file_->digest();
    }
    if (error) {
        file_.reset();
        postCompletion(std::move(error));
        return;
    }
    // The order matters: the completion sets completionDelivered_, after which progress and file
    // events are dropped. This last report covers bytes that the step limits held back.
    reportProgress();
    postFinishedFile();
    postCompletion(std::nullopt);
}

// A data task completes right here on the worker, a download through the delegate queue. Callers
// that hold a transfer or file release it themselves.
void CurlTask::endWithError(const PlatformError& error) {
    phase_ = Phase::ended;
    if (kind_ == Kind::data) {
        completeData(unexpected(error));
    } else {
        postCompletion(error);
    }
}

void CurlTask::completeData(Expected<HttpDataResponse, PlatformError> result) {
    // Moved out so that whatever the completion holds (often the session itself) is released
    // here, outside the session's gate.
    HttpSession::DataTaskCompletion completion = std::move(completion_);
    // Capturing by reference works because deliver() runs the callback before it returns, or not
    // at all.
    core_->deliver([&](HttpSession&, HttpDownloadDelegate*) {
        if (completionDelivered_ || !completion) return;
        completionDelivered_ = true;
        // A cancel that came after the transfer succeeded still wins over the result.
        if (cancelRequested_) {
            completion(unexpected(HttpError::cancelledError()));
        } else {
            completion(std::move(result));
        }
    });
    completion = nullptr;
    accountEnded();
}

void CurlTask::postFinishedFile() {
    // The event owns the file: it is removed once the event has run, or when a queue drops it.
    std::shared_ptr<CurlDownloadFile> file = std::move(file_);
    core_->dispatch([self = shared_from_this(), file] {
        self->core_->deliver([&](HttpSession& session, HttpDownloadDelegate* delegate) {
            if (self->cancelRequested_ || self->completionDelivered_ || delegate == nullptr) return;
            // The path is good for the length of this call, so a delegate that wants the file must
            // take it now.
            delegate->urlSession(session, *self, file->path());
        });
    });
}

void CurlTask::postCompletion(std::optional<PlatformError> error) {
    core_->dispatch([self = shared_from_this(), error = std::move(error)] {
        self->core_->deliver([&](HttpSession& session, HttpDownloadDelegate* delegate) {
            if (self->completionDelivered_) return;
            self->completionDelivered_ = true;
            std::optional<PlatformError> outcome = self->cancelRequested_ ? HttpError::cancelledError() : error;
            if (delegate != nullptr) delegate->urlSession(session, *self, outcome);
        });
        // Outside deliver(), so the task is accounted for even if the session went in the
        // meantime.
        self->accountEnded();
    });
}

void CurlTask::reportProgress() {
    // At most one progress event waits in the queue; it reports the count when it runs, so a slow
    // queue gets fewer, larger steps instead of a backlog.
    if (progressPending_.exchange(true)) return;
    core_->dispatch([self = shared_from_this()] {
        // Cleared before the count is read. The other way round, bytes counted during delivery
        // could find the flag still set and go unreported.
        self->progressPending_ = false;
        self->deliverProgress();
    });
}

void CurlTask::deliverProgress() {
    core_->deliver([&](HttpSession& session, HttpDownloadDelegate* delegate) {
        if (cancelRequested_ || completionDelivered_ || delegate == nullptr) return;
        // Read once, so that both numbers agree while the worker goes on counting. With 100000
        // reported and 362144 received, the delegate gets 262144 written and 362144 in total.
        std::int64_t total = received_;
        if (total <= reported_) return;
        std::int64_t written = total - reported_;
        reported_ = total;
        delegate->urlSession(session, *this, written, total, expected_.load());
    });
}

void CurlTask::responseArrived(const HttpResponse& response) {
    // A negative length means unknown and leaves expected_ at transferSizeUnknown.
    if (kind_ == Kind::download && response.expectedContentLength >= 0) {
        expected_ = response.expectedContentLength;
    }
    publishResponse(response);
}

bool CurlTask::receiveBody(std::span<const char> bytes) {
    // A cancel takes effect here, between two pieces: the command it posted runs only once curl
    // hands back control, which for a compressed body can be gigabytes later.
    if (cancelRequested_) return false;
    if (kind_ == Kind::data) {
        // Checked before the copy, so body_ never grows past the maximum. With a maximum of 1000
        // and 900 bytes held, 100 more are accepted and 101 are refused.
        if (request_.maximumBodyBytes &&
            static_cast<std::int64_t>(body_.size() + bytes.size()) > *request_.maximumBodyBytes) {
            refusal_ = CurlErrors::bodyTooLong();
            return false;
        }
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return true;
    }
    if (!file_->append(bytes)) return false;
    received_ += static_cast<std::int64_t>(bytes.size());
    // curl hands the body over in small pieces; a report for each would cost more than the copy.
    auto now = std::chrono::steady_clock::now();
    if (received_ - progressAnnounced_ >= progressStepBytes || now - progressAnnouncedAt_ >= progressStepInterval) {
        progressAnnounced_ = received_;
        progressAnnouncedAt_ = now;
        reportProgress();
    }
    return true;
}

// No response leaves an earlier published one in place. The lock is needed because response() may
// read from another thread.
void CurlTask::publishResponse(const std::optional<HttpResponse>& response) {
    if (!response) return;
    std::lock_guard lock(responseMutex_);
    response_ = response;
}

// Completion, abandon() and the destructor can each get here; the exchange lets the first one
// through.
void CurlTask::accountEnded() {
    if (!accounted_.exchange(true)) core_->taskEnded();
}

}  // namespace norv
