/*
 * Ties the lifetime of the public session to the core its tasks share. Construction attaches the
 * session to the core, tasks are then made against core and engine, and destruction detaches
 * before the remaining tasks are stopped.
 */
#include "adapters/linux/http/CurlSession.h"

#include <utility>

#include "adapters/linux/http/CurlTask.h"

namespace norv {

CurlSession::CurlSession(std::shared_ptr<CurlEngine> engine, std::shared_ptr<CurlSessionCore> core)
    : engine_(std::move(engine)), core_(std::move(core)) {
    core_->attach(*this);
}

CurlSession::~CurlSession() {
    auto tasks = core_->detach();
    if (tasks.empty()) return;
    // Task state belongs to the worker thread, so the tasks are abandoned there.
    engine_->post([tasks = std::move(tasks)] {
        for (const auto& task : tasks) task->abandon();
    });
}

std::shared_ptr<HttpTask> CurlSession::dataTask(const HttpRequest& request, DataTaskCompletion completionHandler) {
    return CurlTask::make(CurlTask::Kind::data, request, core_, engine_, std::move(completionHandler));
}

std::shared_ptr<HttpTask> CurlSession::downloadTask(const HttpRequest& request) {
    return CurlTask::make(CurlTask::Kind::download, request, core_, engine_, nullptr);
}

void CurlSession::finishTasksAndInvalidate() {
    core_->invalidate();
}

}  // namespace norv
