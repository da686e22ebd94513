// A URL-loading session: makes data and download tasks and is told to finish them and
// invalidate.
//
// Threading: every call from any thread. A data task's completion runs on a thread of the
// session, never the caller's and never the main thread: a caller steps to its own queue
// itself. Download events run on the delegate queue the session was made with (see
// HttpSessionFactory).
//
// Lifetime: destroying a session ends its unfinished tasks without any callback, and waits for
// a callback that is running on another thread to return. Callers that must outlive their task
// capture the session in the completion (it is released once the completion has run).
#pragma once

#include <functional>
#include <memory>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"
#include "platform/HttpTask.h"

namespace norv {

// What a data task received: the response and the whole body, held in memory.
struct HttpDataResponse {
    HttpResponse response;
    Bytes data;
};

class HttpSession {
public:
    // A transport error, or the response with its body; an HTTP error status is a response.
    using DataTaskCompletion = std::function<void(Expected<HttpDataResponse, PlatformError> result)>;

    virtual ~HttpSession() = default;

    // Tasks are made suspended; the completion runs exactly once, unless the session is
    // destroyed first.
    virtual std::shared_ptr<HttpTask> dataTask(const HttpRequest& request,
                                               DataTaskCompletion completionHandler) = 0;
    // The body goes to a temporary file, never to memory; the events go to the session's
    // download delegate.
    virtual std::shared_ptr<HttpTask> downloadTask(const HttpRequest& request) = 0;
    // Lets the tasks already made run to their end, then releases the delegate. Tasks made
    // afterwards complete at once with the cancelled error. Does nothing on the shared session.
    virtual void finishTasksAndInvalidate() = 0;
};

}  // namespace norv
