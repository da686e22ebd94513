// The delegate of one archive download: reports progress against the response's length or the
// feed's size, cuts the transfer off as soon as it runs past the feed's size, moves the finished
// file to its destination and reports exactly once how the download ended.
//
// Threading: the session delivers every event on the main queue (the session is made with it as
// the delegate queue); the callbacks run there, within the events.
//
// Lifetime: the session keeps its delegate until it has been told to finish and its task is
// done; the download tells it so right after reporting its end, which lets both go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/HttpDownloadDelegate.h"
#include "platform/HttpSession.h"
#include "platform/HttpTask.h"
#include "platform/WrittenFileDigest.h"

namespace norv {

class Download final : public HttpDownloadDelegate {
public:
    using Result = Expected<std::filesystem::path, PlatformError>;
    using ProgressCallback = std::function<void(double fraction)>;
    using FinishCallback = std::function<void(Result result)>;

    // The errors the download makes itself, in the URL error domain.
    static constexpr std::string_view tooLongDescription = "the download is longer than the update feed says";
    static constexpr std::string_view httpStatusPrefix = "HTTP ";
    static constexpr std::string_view httpStatusSuffix = " from the update server";
    static constexpr std::string_view noFileDescription = "the download left no file";

    Download(std::filesystem::path destination, std::int64_t expectedSize, ProgressCallback onProgress,
             FinishCallback onFinish);
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    const std::filesystem::path& destination() const { return destination_; }
    std::int64_t expectedSize() const { return expectedSize_; }

    // The session made for this one download and its one task.
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<HttpTask> task;

    const std::optional<std::filesystem::path>& moved() const { return moved_; }
    const std::optional<PlatformError>& moveError() const { return moveError_; }
    bool tooLong() const { return tooLong_; }
    // The finished file as the session wrote it, with its SHA-512, when the session took one.
    const std::optional<WrittenFileDigest>& written() const { return written_; }

    void urlSession(HttpSession& session, HttpTask& downloadTask, std::int64_t didWriteData,
                    std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
    void urlSession(HttpSession& session, HttpTask& downloadTask,
                    const std::filesystem::path& didFinishDownloadingTo) override;
    void urlSession(HttpSession& session, HttpTask& task,
                    const std::optional<PlatformError>& didCompleteWithError) override;

private:
    Result outcome(HttpTask& task, const std::optional<PlatformError>& error) const;

    const std::filesystem::path destination_;
    const std::int64_t expectedSize_;
    const ProgressCallback onProgress_;
    FinishCallback onFinish_;
    std::optional<std::filesystem::path> moved_;
    std::optional<PlatformError> moveError_;
    bool tooLong_ = false;
    std::optional<WrittenFileDigest> written_;
};

}  // namespace norv
