// A task of a FakeHttpSession that the test completes.
//
// A data task's completion runs inside `respond` or `fail`, standing in for the session's
// thread. A download's events go through its session's delegate queue (the queue runs them
// when the test runs it), or run inside the call when the session has no queue. As with the
// real adapter, an event still queued when the task is cancelled or completed, or when its
// session is gone, is dropped; a cancelled download whose session has a queue completes with the
// cancelled error through that queue. Otherwise `cancel` only records, and the test delivers the
// cancellation itself (`fail(HttpError::cancelledError())`).
//
// Threading: the test thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpSession.h"
#include "platform/HttpTask.h"

namespace norv {

class FakeHttpSession;

class FakeHttpTask final : public HttpTask, public std::enable_shared_from_this<FakeHttpTask> {
public:
    enum class Kind { data, download };
    using Fields = std::vector<std::pair<std::string, std::string>>;

    FakeHttpTask(Kind kind, HttpRequest request, std::weak_ptr<FakeHttpSession> session,
                 HttpSession::DataTaskCompletion completion);

    void resume() override;
    void cancel() override;
    std::optional<HttpResponse> response() const override { return response_; }
    std::optional<WrittenFileDigest> writtenFileDigest() const override { return writtenFileDigest_; }

    Kind kind() const { return kind_; }
    const HttpRequest& request() const { return request_; }
    bool isResumed() const { return resumed_; }
    bool isCancelled() const { return cancelled_; }
    // The completion has been delivered.
    bool isCompleted() const { return completed_; }

    // A response to the request's URL with these fields.
    HttpResponse responseWith(int statusCode, Fields headers = {}) const;

    // Data tasks.
    void respond(HttpResponse response, std::string_view body);
    void respond(int statusCode, std::string_view body) { respond(responseWith(statusCode), body); }
    void fail(PlatformError error);

    // Download tasks. `progress` reports the bytes written since the last report itself.
    void progress(std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite);
    // Sets the response, writes `body` to a temporary file, hands it over (removing it afterwards
    // unless it was moved away), then completes without error.
    void finish(HttpResponse response, std::string_view body);
    void finish(int statusCode, std::string_view body) { finish(responseWith(statusCode), body); }
    // The SHA-512 that `finish` reports for the file it writes, in place of the real one: shows
    // whether a reader took the written digest or read the file itself.
    void claimWrittenSha512(Bytes sha512) { claimedSha512_ = std::move(sha512); }
    // Completes with the error; the response, when given, is what `response()` answers from then.
    void failDownload(PlatformError error, std::optional<HttpResponse> response = std::nullopt);

private:
    template <typename Event>
    void dispatch(Event event);
    void complete(std::optional<PlatformError> error);

    const Kind kind_;
    const HttpRequest request_;
    const std::weak_ptr<FakeHttpSession> session_;
    HttpSession::DataTaskCompletion completion_;
    std::optional<HttpResponse> response_;
    std::optional<WrittenFileDigest> writtenFileDigest_;
    std::optional<Bytes> claimedSha512_;
    std::int64_t reported_ = 0;
    bool resumed_ = false;
    bool cancelled_ = false;
    bool completed_ = false;
};

}  // namespace norv
