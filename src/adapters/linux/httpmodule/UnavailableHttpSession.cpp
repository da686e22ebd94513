/*
 * Stands in for a working HTTP session by ending every resumed or cancelled task with an error. A
 * task gets its error when it is created and reports it at most once, through the session's
 * `deliver` overload for its kind. Delivery always leaves the caller's stack, on the delegate
 * queue or a fresh thread. Tasks and pending callbacks refer to the session weakly, so whoever
 * made the session decides how long it lives.
 */
#include "adapters/linux/httpmodule/UnavailableHttpSession.h"

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "platform/HttpError.h"

namespace norv {
namespace {

class FailingTask final : public HttpTask, public std::enable_shared_from_this<FailingTask> {
public:
    // A data task ends through `completion`, a download task through the session's delegate.
    FailingTask(std::weak_ptr<UnavailableHttpSession> session, PlatformError failure, bool isData,
                HttpSession::DataTaskCompletion completion)
        : session_(std::move(session)), failure_(std::move(failure)), isData_(isData), completion_(std::move(completion)) {}

    void resume() override { end(failure_); }
    void cancel() override { end(HttpError::cancelledError()); }
    std::optional<HttpResponse> response() const override { return std::nullopt; }

private:
    void end(PlatformError error) {
        // Whichever of `resume` and `cancel` comes first decides the error: after a resume, a
        // cancel changes nothing. The exchange lets a single caller through, which is what makes
        // moving `completion_` out below sound.
        if (ended_.exchange(true)) return;
        auto session = session_.lock();
        if (!session) return;
        if (isData_) {
            session->deliver(std::move(error), std::move(completion_));
        } else {
            session->deliver(shared_from_this(), std::move(error));
        }
    }

    std::weak_ptr<UnavailableHttpSession> session_;
    PlatformError failure_;
    bool isData_;
    HttpSession::DataTaskCompletion completion_;
    std::atomic<bool> ended_{false};
};

}  // namespace

std::shared_ptr<UnavailableHttpSession> UnavailableHttpSession::make(std::string reason,
                                                                     std::shared_ptr<HttpDownloadDelegate> delegate,
                                                                     MainQueue* delegateQueue) {
    // The session must be owned by a shared pointer, because tasks and callbacks are built from
    // `weak_from_this`.
    return std::make_shared<UnavailableHttpSession>(std::move(reason), std::move(delegate), delegateQueue);
}

UnavailableHttpSession::UnavailableHttpSession(std::string reason, std::shared_ptr<HttpDownloadDelegate> delegate,
                                               MainQueue* delegateQueue)
    : reason_(std::move(reason)), delegate_(std::move(delegate)), delegateQueue_(delegateQueue) {}

// Read when a task is created, not when it ends: a task made before `finishTasksAndInvalidate`
// keeps the reason, one made after it gets the cancelled error. The lock is for `invalidated_`;
// `reason_` does not change after construction.
PlatformError UnavailableHttpSession::failure() const {
    std::lock_guard lock(mutex_);
    return invalidated_ ? HttpError::cancelledError() : HttpError::make(HttpError::unknown, reason_);
}

std::shared_ptr<HttpTask> UnavailableHttpSession::dataTask(const HttpRequest&, DataTaskCompletion completionHandler) {
    return std::make_shared<FailingTask>(weak_from_this(), failure(), true, std::move(completionHandler));
}

std::shared_ptr<HttpTask> UnavailableHttpSession::downloadTask(const HttpRequest&) {
    return std::make_shared<FailingTask>(weak_from_this(), failure(), false, nullptr);
}

void UnavailableHttpSession::finishTasksAndInvalidate() {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
}

// Each callback holds the session while it runs, and finds nothing once it is gone.
void UnavailableHttpSession::deliver(PlatformError error, DataTaskCompletion completion) {
    std::thread([weak = weak_from_this(), completion = std::move(completion), error = std::move(error)] {
        if (auto session = weak.lock(); session && completion) completion(Unexpected<PlatformError>(error));
    }).detach();
}

void UnavailableHttpSession::deliver(std::shared_ptr<HttpTask> task, PlatformError error) {
    if (!delegate_) return;
    std::weak_ptr<UnavailableHttpSession> weak = weak_from_this();
    // The event owns the task, so the reference given to the delegate stays valid even if the
    // application has dropped its own pointer.
    auto event = [weak, task = std::move(task), error = std::move(error)] {
        if (auto session = weak.lock()) session->delegate_->urlSession(*session, *task, std::optional<PlatformError>(error));
    };
    if (delegateQueue_) {
        delegateQueue_->async(std::move(event));
    } else {
        std::thread(std::move(event)).detach();
    }
}

}  // namespace norv
