// Makes URL-loading sessions, and holds the one shared session.
//
// Threading: every call from any thread.
#pragma once

#include <memory>

#include "platform/HttpDownloadDelegate.h"
#include "platform/HttpSession.h"
#include "platform/HttpSessionConfiguration.h"
#include "platform/MainQueue.h"

namespace norv {

class HttpSessionFactory {
public:
    virtual ~HttpSessionFactory() = default;

    // The process's shared session: default time-outs, no delegate, never invalidated.
    virtual std::shared_ptr<HttpSession> shared() = 0;
    // A new session with its own configuration. Its download events go to `delegate` through
    // `delegateQueue`: the application's main queue, or none for a thread of the session. The
    // queue must outlive the session.
    virtual std::shared_ptr<HttpSession> makeSession(const HttpSessionConfiguration& configuration,
                                                     std::shared_ptr<HttpDownloadDelegate> delegate = nullptr,
                                                     MainQueue* delegateQueue = nullptr) = 0;
};

}  // namespace norv
