// The part of a session that its tasks and their queued events share. It outlives the public
// session object: events still queued find it marked gone and do nothing.
//
// Callbacks run inside a gate (a recursive mutex): destroying the session takes the gate, so it
// waits for a callback running on another thread and none starts afterwards. The gate is
// recursive so that a callback may destroy its own session.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/HttpDownloadDelegate.h"
#include "platform/HttpSession.h"
#include "platform/HttpSessionConfiguration.h"
#include "platform/MainQueue.h"

namespace norv {

class CurlTask;

class CurlSessionCore {
public:
    CurlSessionCore(HttpSessionConfiguration configuration, std::filesystem::path temporaryFolder,
                    std::shared_ptr<HttpDownloadDelegate> delegate, MainQueue* delegateQueue, bool isShared);

    const HttpSessionConfiguration& configuration() const { return configuration_; }
    const std::filesystem::path& temporaryFolder() const { return temporaryFolder_; }

    // The public session, valid until `detach`.
    void attach(HttpSession& session);
    // The public session goes: no callback starts after this returns. Answers its tasks.
    std::vector<std::shared_ptr<CurlTask>> detach();
    bool isGone() const;

    // Runs `callback` inside the gate with the session and its delegate (null when it has none
    // or no longer has one); false without running it once the session is gone.
    using Callback = std::function<void(HttpSession& session, HttpDownloadDelegate* delegate)>;
    bool deliver(const Callback& callback);
    // Hands `event` to the delegate queue, or runs it at once when the session has none.
    // Dropped once the session is gone.
    void dispatch(std::function<void()> event);

    // A new task counts as open until `taskEnded`; false when the session is already
    // invalidated, for a task that must not run.
    bool addTask(const std::shared_ptr<CurlTask>& task);
    void taskEnded();
    void invalidate();

private:
    void releaseDelegateIfFinished(std::unique_lock<std::mutex>& lock);

    const HttpSessionConfiguration configuration_;
    const std::filesystem::path temporaryFolder_;
    MainQueue* const delegateQueue_;
    const bool isShared_;

    std::recursive_mutex gate_;
    mutable std::mutex mutex_;
    HttpSession* session_ = nullptr;
    bool gone_ = false;
    std::shared_ptr<HttpDownloadDelegate> delegate_;
    std::vector<std::weak_ptr<CurlTask>> tasks_;
    int openTasks_ = 0;
    bool invalidated_ = false;
};

}  // namespace norv
