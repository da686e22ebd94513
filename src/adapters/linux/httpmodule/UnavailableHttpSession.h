// A session whose every task fails with one reason: the program's sessions when the HTTP module
// could not be loaded. Tasks end as the platform's do: a data task's completion on a thread of
// its own, a download's completion event on the delegate queue (or such a thread); cancelled
// before it was resumed, a task ends with the cancelled error; once the session is gone, with
// no callback.
//
// Threading: every call from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/PlatformError.h"
#include "platform/HttpDownloadDelegate.h"
#include "platform/HttpSession.h"
#include "platform/MainQueue.h"

namespace norv {

class UnavailableHttpSession final : public HttpSession, public std::enable_shared_from_this<UnavailableHttpSession> {
public:
    // `delegateQueue` must outlive the session.
    static std::shared_ptr<UnavailableHttpSession> make(std::string reason,
                                                        std::shared_ptr<HttpDownloadDelegate> delegate,
                                                        MainQueue* delegateQueue);

    std::shared_ptr<HttpTask> dataTask(const HttpRequest& request, DataTaskCompletion completionHandler) override;
    std::shared_ptr<HttpTask> downloadTask(const HttpRequest& request) override;
    void finishTasksAndInvalidate() override;

    // For its tasks: the end of a data task through its completion, and of a download task
    // through the delegate.
    void deliver(PlatformError error, DataTaskCompletion completion);
    void deliver(std::shared_ptr<HttpTask> downloadTask, PlatformError error);

    UnavailableHttpSession(std::string reason, std::shared_ptr<HttpDownloadDelegate> delegate, MainQueue* delegateQueue);

private:
    PlatformError failure() const;

    std::string reason_;
    std::shared_ptr<HttpDownloadDelegate> delegate_;
    MainQueue* delegateQueue_;
    mutable std::mutex mutex_;
    bool invalidated_ = false;
};

}  // namespace norv
