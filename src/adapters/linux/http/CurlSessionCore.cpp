/*
 * Keeps the state that a session, its tasks and their queued events reach from different threads.
 * Events enter through dispatch and then call deliver, which checks that the session still exists
 * before running a callback. The gate is taken before the mutex wherever both are needed;
 * reversing that order could deadlock. A count of open tasks decides when an invalidated session
 * lets go of its delegate.
 */
#include "adapters/linux/http/CurlSessionCore.h"

#include <algorithm>
#include <utility>

#include "adapters/linux/http/CurlTask.h"

namespace norv {

CurlSessionCore::CurlSessionCore(HttpSessionConfiguration configuration, std::filesystem::path temporaryFolder,
                                 std::shared_ptr<HttpDownloadDelegate> delegate, MainQueue* delegateQueue,
                                 bool isShared)
    : configuration_(configuration), temporaryFolder_(std::move(temporaryFolder)), delegateQueue_(delegateQueue),
      isShared_(isShared), delegate_(std::move(delegate)) {}

void CurlSessionCore::attach(HttpSession& session) {
    std::lock_guard lock(mutex_);
    session_ = &session;
}

std::vector<std::shared_ptr<CurlTask>> CurlSessionCore::detach() {
    std::vector<std::shared_ptr<CurlTask>> tasks;
    std::shared_ptr<HttpDownloadDelegate> delegate;
    {
        std::lock_guard gate(gate_);
        std::lock_guard lock(mutex_);
        gone_ = true;
        session_ = nullptr;
        // Moved to a local declared outside the block, so a last reference is dropped after both
        // locks are released.
        delegate = std::move(delegate_);
        for (auto& weak : tasks_) {
            if (auto task = weak.lock()) tasks.push_back(std::move(task));
        }
        tasks_.clear();
    }
    return tasks;
}

bool CurlSessionCore::isGone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

bool CurlSessionCore::deliver(const Callback& callback) {
    std::shared_ptr<HttpDownloadDelegate> delegate;
    {
        std::lock_guard gate(gate_);
        HttpSession* session = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (gone_) return false;
            session = session_;
            // Held for the call, so that invalidating the session inside it cannot destroy the
            // delegate that is running.
            delegate = delegate_;
        }
        // The mutex is free here, because the callback may make tasks or invalidate the session,
        // and both lock it again.
        callback(*session, delegate.get());
    }
    return true;
}

void CurlSessionCore::dispatch(std::function<void()> event) {
    {
        std::unique_lock lock(mutex_);
        if (gone_) return;
        if (delegateQueue_ != nullptr) {
            // Handed over under the lock: once `detach` has returned the queue may be gone, so no
            // event may reach it afterwards.
            delegateQueue_->async(std::move(event));
            return;
        }
    }
    // Runs unlocked, since the event calls deliver, which takes the same mutex.
    event();
}

bool CurlSessionCore::addTask(const std::shared_ptr<CurlTask>& task) {
    std::lock_guard lock(mutex_);
    if (invalidated_ || gone_) return false;
    // Clears out destroyed tasks so that a long-lived session's list does not keep growing.
    std::erase_if(tasks_, [](const std::weak_ptr<CurlTask>& weak) { return weak.expired(); });
    tasks_.push_back(task);
    ++openTasks_;
    return true;
}

void CurlSessionCore::taskEnded() {
    std::unique_lock lock(mutex_);
    --openTasks_;
    releaseDelegateIfFinished(lock);
}

void CurlSessionCore::invalidate() {
    if (isShared_) return;
    std::unique_lock lock(mutex_);
    invalidated_ = true;
    releaseDelegateIfFinished(lock);
}

void CurlSessionCore::releaseDelegateIfFinished(std::unique_lock<std::mutex>& lock) {
    // With two tasks open, invalidate returns here; the second taskEnded brings the count to 0 and
    // goes on.
    if (!invalidated_ || openTasks_ > 0) return;
    std::shared_ptr<HttpDownloadDelegate> delegate = std::move(delegate_);
    // The delegate may own the session; let it go outside the lock.
    lock.unlock();
    delegate.reset();
}

}  // namespace norv
