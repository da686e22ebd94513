/*
 * Lets a test play the server's part for one task. A data task is answered by calling its stored
 * completion directly. A download's events go through dispatch and its ending through complete,
 * and both either post a lambda to the session's delegate queue or run it in place. Those lambdas
 * hold the task weakly and look at its flags and session only when they run, so what happens
 * between queueing and delivery decides the outcome.
 */
#include "support/FakeHttpTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/Digest.h"
#include "platform/HttpError.h"
#include "support/FakeHttpSession.h"

namespace norv {
namespace {

// A finished download's file, removed when the last event holding it goes.
struct FinishedFile {
    std::filesystem::path path;
    ~FinishedFile() {
        // With an error_code the removal does not throw, and a missing file is no error, so a
        // delegate that has moved the file away leaves nothing to do here.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

std::filesystem::path newFilePath(const std::filesystem::path& folder) {
    // mkstemp replaces the X's in place, so this has to be a writable string, and it holds the
    // real path afterwards.
    std::string name = (folder / "download-XXXXXX").string();
    int descriptor = ::mkstemp(name.data());
    // mkstemp also opens the file. Only the name is wanted, as `finish` opens the path again to
    // write, so the descriptor is closed rather than leaked.
    if (descriptor >= 0) ::close(descriptor);
    return name;
}

}  // namespace

FakeHttpTask::FakeHttpTask(Kind kind, HttpRequest request, std::weak_ptr<FakeHttpSession> session,
                           HttpSession::DataTaskCompletion completion)
    : kind_(kind), request_(std::move(request)), session_(std::move(session)), completion_(std::move(completion)) {}

void FakeHttpTask::resume() {
    resumed_ = true;
}

void FakeHttpTask::cancel() {
    if (cancelled_ || completed_) return;
    cancelled_ = true;
    auto session = session_.lock();
    if (kind_ == Kind::download && session && session->delegateQueue() != nullptr) {
        // Events already queued see cancelled_ and drop out. The ending takes two queue steps:
        // this block calls complete, which posts its own block to the same queue.
        session->delegateQueue()->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->complete(HttpError::cancelledError());
        });
    }
}

HttpResponse FakeHttpTask::responseWith(int statusCode, Fields headers) const {
    return HttpResponse{request_.url, statusCode, std::move(headers), -1};
}

void FakeHttpTask::respond(HttpResponse response, std::string_view body) {
    // Set ahead of the guards, so `response()` answers with it even when no completion is left to
    // call.
    response_ = response;
    if (completed_ || !completion_) return;
    completed_ = true;
    // Moved out and cleared before the call, so a completion that calls `respond` or `fail` again
    // stops at the guard instead of running twice.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    auto session = session_.lock();
    if (!session) return;
    completion(HttpDataResponse{std::move(response), Bytes(body.begin(), body.end())});
    session->taskCompleted();
}

void FakeHttpTask::fail(PlatformError error) {
    if (kind_ == Kind::download) {
        failDownload(std::move(error));
        return;
    }
    // cancelled_ is deliberately absent from this test: a cancelled data task receives its
    // cancelled error through this very call.
    if (completed_ || !completion_) return;
    completed_ = true;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    auto session = session_.lock();
    if (!session) return;
    completion(unexpected(std::move(error)));
    session->taskCompleted();
}

// Delivers one delegate event, unless the task is cancelled or completed, or its session or
// delegate is gone, by the time the event runs. Endings must not come this way, because a
// cancelled task still has to report one; complete handles those.
template <typename Event>
void FakeHttpTask::dispatch(Event event) {
    auto session = session_.lock();
    if (!session) return;
    auto deliver = [weak = weak_from_this(), event = std::move(event)] {
        auto self = weak.lock();
        if (!self || self->cancelled_ || self->completed_) return;
        auto session = self->session_.lock();
        if (!session || !session->delegate()) return;
        auto delegate = session->delegate();
        event(*session, *self, *delegate);
    };
    if (session->delegateQueue() != nullptr) {
        session->delegateQueue()->async(std::move(deliver));
    } else {
        deliver();
    }
}

void FakeHttpTask::progress(std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) {
    // Turns running totals into steps: progress(100, 300) then progress(250, 300) reports 100 and
    // then 150 bytes written. The total moves on even if the event is later dropped.
    std::int64_t written = totalBytesWritten - reported_;
    reported_ = totalBytesWritten;
    dispatch([written, totalBytesWritten, totalBytesExpectedToWrite](HttpSession& session, HttpTask& task,
                                                                     HttpDownloadDelegate& delegate) {
        delegate.urlSession(session, task, written, totalBytesWritten, totalBytesExpectedToWrite);
    });
}

void FakeHttpTask::finish(HttpResponse response, std::string_view body) {
    response_ = std::move(response);
    auto session = session_.lock();
    if (!session) return;
    // Shared with the event below, so the file outlives this call while the event waits in a
    // queue. With no queue it goes when `finish` returns.
    auto file = std::make_shared<FinishedFile>();
    file->path = newFilePath(session->temporaryFolder());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The stat below depends on that to see the full size.
    std::ofstream(file->path, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
    // Like the real session, the digest of what was written, with the file as it stands.
    struct stat written {};
    if (::stat(file->path.c_str(), &written) == 0) {
        // A claimed digest replaces only the hash; the file's stat data is the real one either
        // way.
        writtenFileDigest_ = WrittenFileDigest::of(written, claimedSha512_.value_or(Sha512::hash(asBytes(body))));
    }
    dispatch([file](HttpSession& session, HttpTask& task, HttpDownloadDelegate& delegate) {
        delegate.urlSession(session, task, file->path);
    });
    // Has to follow the file event: once completed_ is set, dispatch drops whatever is still to be
    // delivered.
    complete(std::nullopt);
}

void FakeHttpTask::failDownload(PlatformError error, std::optional<HttpResponse> response) {
    if (response) response_ = std::move(response);
    complete(std::move(error));
}

// Ends a download at most once, and a cancellation wins over the error passed in. If `finish` has
// queued its events and `cancel` comes before the queue runs, the file event is dropped, the
// queued success turns into the cancelled error, and the second ending that `cancel` queued finds
// completed_ set and does nothing.
void FakeHttpTask::complete(std::optional<PlatformError> error) {
    auto session = session_.lock();
    if (!session) return;
    auto deliver = [weak = weak_from_this(), error = std::move(error)] {
        auto self = weak.lock();
        if (!self || self->completed_) return;
        // Set before the delegate is called, so a delegate that ends the task again from its
        // callback has no effect.
        self->completed_ = true;
        auto session = self->session_.lock();
        if (!session) return;
        std::optional<PlatformError> outcome = self->cancelled_ ? HttpError::cancelledError() : error;
        if (auto delegate = session->delegate()) delegate->urlSession(*session, *self, outcome);
        session->taskCompleted();
    };
    if (session->delegateQueue() != nullptr) {
        session->delegateQueue()->async(std::move(deliver));
    } else {
        deliver();
    }
}

}  // namespace norv
