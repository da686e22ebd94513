// A session of a FakeHttpSessionFactory: records what it is asked for and holds its tasks.
//
// Like the real adapter, it keeps its download delegate until it is invalidated and its tasks
// have completed, or until it is destroyed. Threading: the test thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/HttpDownloadDelegate.h"
#include "platform/HttpSession.h"
#include "platform/HttpSessionConfiguration.h"
#include "platform/MainQueue.h"
#include "support/FakeHttpTask.h"

namespace norv {

class FakeHttpSession final : public HttpSession, public std::enable_shared_from_this<FakeHttpSession> {
public:
    // Every task made by any session of a factory, in the order made.
    using TaskRecord = std::vector<std::shared_ptr<FakeHttpTask>>;

    FakeHttpSession(HttpSessionConfiguration configuration, std::shared_ptr<HttpDownloadDelegate> delegate,
                    MainQueue* delegateQueue, bool isShared, std::filesystem::path temporaryFolder,
                    std::shared_ptr<TaskRecord> record);

    std::shared_ptr<HttpTask> dataTask(const HttpRequest& request, DataTaskCompletion completionHandler) override;
    std::shared_ptr<HttpTask> downloadTask(const HttpRequest& request) override;
    void finishTasksAndInvalidate() override;

    const HttpSessionConfiguration& configuration() const { return configuration_; }
    MainQueue* delegateQueue() const { return delegateQueue_; }
    bool isShared() const { return isShared_; }
    bool isInvalidated() const { return invalidated_; }
    // None once released after invalidation.
    const std::shared_ptr<HttpDownloadDelegate>& delegate() const { return delegate_; }
    // Its tasks still alive, in the order made (the factory keeps every task).
    std::vector<std::shared_ptr<FakeHttpTask>> tasks() const;

    // For the tasks.
    const std::filesystem::path& temporaryFolder() const { return temporaryFolder_; }
    void taskCompleted();

private:
    std::shared_ptr<HttpTask> makeTask(FakeHttpTask::Kind kind, const HttpRequest& request,
                                       DataTaskCompletion completion);
    void releaseDelegateIfFinished();

    const HttpSessionConfiguration configuration_;
    std::shared_ptr<HttpDownloadDelegate> delegate_;
    MainQueue* const delegateQueue_;
    const bool isShared_;
    const std::filesystem::path temporaryFolder_;
    const std::shared_ptr<TaskRecord> record_;
    // Weakly: a task's completion may hold the session.
    std::vector<std::weak_ptr<FakeHttpTask>> tasks_;
    int openTasks_ = 0;
    bool invalidated_ = false;
};

}  // namespace norv
