#include "updates/Download.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "platform/HttpError.h"

namespace norv {
namespace {

constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
constexpr int httpOk = 200;

PlatformError fileError(const std::error_code& error) {
    return PlatformError{std::string(posixErrorDomain), error.value(), error.message()};
}

// A move as the platform's file manager makes it: a rename, or a copy and a removal when the
// temporary file lies on another file system than the destination.
std::error_code moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error != std::errc::cross_device_link) return error;
    error.clear();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(to, ignored);
        return error;
    }
    std::error_code ignored;
    std::filesystem::remove(from, ignored);
    return {};
}

}  // namespace

Download::Download(std::filesystem::path destination, std::int64_t expectedSize, ProgressCallback onProgress,
                   FinishCallback onFinish)
    : destination_(std::move(destination)), expectedSize_(expectedSize), onProgress_(std::move(onProgress)),
      onFinish_(std::move(onFinish)) {}

void Download::urlSession(HttpSession&, HttpTask& downloadTask, std::int64_t, std::int64_t totalBytesWritten,
                          std::int64_t totalBytesExpectedToWrite) {
    // The response's length when it declares one, else the feed's size.
    const std::int64_t denominator = totalBytesExpectedToWrite >= 1 ? totalBytesExpectedToWrite
                                     : expectedSize_ >= 1           ? expectedSize_
                                                                    : 0;
    const double fraction =
        denominator > 0
            ? std::min(1.0, static_cast<double>(totalBytesWritten) / static_cast<double>(denominator))
            : 0.0;
    if (onProgress_) onProgress_(fraction);
    // Exactly the feed's size is allowed; one byte more ends the transfer at once, long before a
    // server that sends without end could fill the disk.
    if (totalBytesWritten > expectedSize_ && !tooLong_) {
        tooLong_ = true;
        downloadTask.cancel();
    }
}

void Download::urlSession(HttpSession&, HttpTask& downloadTask, const std::filesystem::path& didFinishDownloadingTo) {
    // A rename keeps the file that was hashed; a copy across file systems makes another one,
    // which the verifier then reads again.
    written_ = downloadTask.writtenFileDigest();
    std::error_code error;
    std::filesystem::create_directories(destination_.parent_path(), error);
    if (error) {
        moveError_ = fileError(error);
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(destination_, ignored);
    if (std::error_code moveFailure = moveFile(didFinishDownloadingTo, destination_)) {
        moveError_ = fileError(moveFailure);
        return;
    }
    moved_ = destination_;
}

void Download::urlSession(HttpSession& session, HttpTask& task, const std::optional<PlatformError>& didCompleteWithError) {
    // Taken out first: the download is reported once, and the callback may let go of this object's
    // owner.
    FinishCallback finish = std::move(onFinish_);
    onFinish_ = nullptr;
    if (finish) finish(outcome(task, didCompleteWithError));
    session.finishTasksAndInvalidate();
}

Download::Result Download::outcome(HttpTask& task, const std::optional<PlatformError>& error) const {
    if (error) {
        // Our own cancellation for a body that ran too long, not the user's.
        if (tooLong_) return unexpected(HttpError::make(HttpError::dataLengthExceedsMaximum, std::string(tooLongDescription)));
        return unexpected(*error);
    }
    if (std::optional<HttpResponse> response = task.response(); response && response->statusCode != httpOk) {
        return unexpected(HttpError::make(HttpError::badServerResponse, std::string(httpStatusPrefix) +
                                                                            std::to_string(response->statusCode) +
                                                                            std::string(httpStatusSuffix)));
    }
    if (moveError_) return unexpected(*moveError_);
    if (moved_) return *moved_;
    return unexpected(HttpError::make(HttpError::unknown, std::string(noFileDescription)));
}

}  // namespace norv
