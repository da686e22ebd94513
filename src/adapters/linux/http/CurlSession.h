// An HttpSession whose tasks run on a CurlEngine.
#pragma once

#include <memory>

#include "adapters/linux/http/CurlEngine.h"
#include "adapters/linux/http/CurlSessionCore.h"
#include "platform/HttpSession.h"

namespace norv {

// Owns no task itself; it hands its core and engine to the tasks it makes.
class CurlSession final : public HttpSession {
public:
    CurlSession(std::shared_ptr<CurlEngine> engine, std::shared_ptr<CurlSessionCore> core);
    ~CurlSession() override;
    // The core keeps a raw pointer to this one object, which a copy would not replace.
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    std::shared_ptr<HttpTask> dataTask(const HttpRequest& request, DataTaskCompletion completionHandler) override;
    std::shared_ptr<HttpTask> downloadTask(const HttpRequest& request) override;
    // Tasks already made run on; those made afterwards complete with the cancelled error.
    void finishTasksAndInvalidate() override;

private:
    const std::shared_ptr<CurlEngine> engine_;
    const std::shared_ptr<CurlSessionCore> core_;
};

}  // namespace norv
