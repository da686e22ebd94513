// Receives the events of an HttpSession's download tasks, on the session's delegate queue.
//
// The events of one task arrive in this order: progress any number of times, the finished file
// once when the transfer ended without a transport error (also for an HTTP error status), and the
// completion exactly once. A session keeps its delegate until the session is invalidated and its
// tasks are done, or until the session is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "foundation/PlatformError.h"
#include "platform/HttpTask.h"

namespace norv {

class HttpSession;

class HttpDownloadDelegate {
public:
    // The total that a response does not declare.
    static constexpr std::int64_t transferSizeUnknown = -1;

    virtual ~HttpDownloadDelegate() = default;

    // Progress: the bytes written since the last report, all bytes written so far and the total
    // the response declares (`transferSizeUnknown` when it declares none).
    virtual void urlSession(HttpSession& session, HttpTask& downloadTask, std::int64_t didWriteData,
                            std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) = 0;
    // The finished body in a temporary file, which is removed once this returns: move it away
    // to keep it.
    virtual void urlSession(HttpSession& session, HttpTask& downloadTask,
                            const std::filesystem::path& didFinishDownloadingTo) = 0;
    // The end of the task: none on success, whatever the HTTP status; the task's response, when
    // one arrived, is `task.response()`.
    virtual void urlSession(HttpSession& session, HttpTask& task,
                            const std::optional<PlatformError>& didCompleteWithError) = 0;
};

}  // namespace norv
