/*
 * Makes tasks and decides when the download delegate is let go. Each new task raises the open
 * count and each completion lowers it; the delegate goes once the session is invalidated and the
 * count is zero, whichever comes last.
 */
#include "support/FakeHttpSession.h"

#include <utility>

namespace norv {

FakeHttpSession::FakeHttpSession(HttpSessionConfiguration configuration, std::shared_ptr<HttpDownloadDelegate> delegate,
                                 MainQueue* delegateQueue, bool isShared, std::filesystem::path temporaryFolder,
                                 std::shared_ptr<TaskRecord> record)
    : configuration_(configuration), delegate_(std::move(delegate)), delegateQueue_(delegateQueue),
      isShared_(isShared), temporaryFolder_(std::move(temporaryFolder)), record_(std::move(record)) {}

std::shared_ptr<HttpTask> FakeHttpSession::dataTask(const HttpRequest& request, DataTaskCompletion completionHandler) {
    return makeTask(FakeHttpTask::Kind::data, request, std::move(completionHandler));
}

std::shared_ptr<HttpTask> FakeHttpSession::downloadTask(const HttpRequest& request) {
    return makeTask(FakeHttpTask::Kind::download, request, nullptr);
}

std::shared_ptr<HttpTask> FakeHttpSession::makeTask(FakeHttpTask::Kind kind, const HttpRequest& request,
                                                    DataTaskCompletion completion) {
    // The task gets a weak link to the session, which is empty unless a shared_ptr owns the
    // session.
    auto task = std::make_shared<FakeHttpTask>(kind, request, weak_from_this(), std::move(completion));
    tasks_.push_back(task);
    record_->push_back(task);
    // Counted from creation, so a task that is made but not completed holds the delegate back.
    ++openTasks_;
    return task;
}

std::vector<std::shared_ptr<FakeHttpTask>> FakeHttpSession::tasks() const {
    std::vector<std::shared_ptr<FakeHttpTask>> alive;
    for (const auto& weak : tasks_) {
        if (auto task = weak.lock()) alive.push_back(std::move(task));
    }
    return alive;
}

void FakeHttpSession::finishTasksAndInvalidate() {
    // A shared session ignores invalidation and so keeps its delegate.
    if (isShared_) return;
    invalidated_ = true;
    releaseDelegateIfFinished();
}

void FakeHttpSession::taskCompleted() {
    // Must be called once per task. With two tasks open at invalidation, the count goes 2, 1, 0
    // and only the second call releases the delegate.
    --openTasks_;
    releaseDelegateIfFinished();
}

void FakeHttpSession::releaseDelegateIfFinished() {
    if (!invalidated_ || openTasks_ > 0) return;
    // The delegate may own this session: let go through a local, after the member is cleared.
    auto delegate = std::move(delegate_);
    delegate_.reset();
    // This may destroy the session, so no member may be used after it.
    delegate.reset();
}

}  // namespace norv
