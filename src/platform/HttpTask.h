// One data or download task of an HttpSession. A task is made suspended; `resume` starts it.
//
// Threading: every call from any thread.
#pragma once

#include <optional>

#include "platform/HttpResponse.h"
#include "platform/WrittenFileDigest.h"

namespace norv {

class HttpTask {
public:
    virtual ~HttpTask() = default;

    // Starts the task; later calls do nothing.
    virtual void resume() = 0;
    // Ends the task with the cancelled error (HttpError::cancelled) unless its completion has
    // already been delivered. Events of the task that have not been delivered yet are dropped,
    // so a download cancelled after its last byte arrived still completes with the error and
    // without a finished file.
    virtual void cancel() = 0;
    // The final response once its header fields have arrived; none before, and none when the
    // task failed before any response.
    virtual std::optional<HttpResponse> response() const = 0;
    // A download's file as the task wrote it, with the SHA-512 of its bytes, from the moment its
    // finished-file event is delivered; none for a data task, before then, or when the session
    // does not hash what it writes.
    virtual std::optional<WrittenFileDigest> writtenFileDigest() const { return std::nullopt; }
};

}  // namespace norv
