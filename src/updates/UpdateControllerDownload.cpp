// The offer, the archive download with its progress sheet, the verification of the finished
// file and the install offer.
#include <cstdio>
#include <system_error>
#include <utility>

#include "foundation/Text.h"
#include "platform/HttpError.h"
#include "update_core/UpdateFeed.h"
#include "update_core/UpdateSchedule.h"
#include "update_core/UpdateVerifier.h"
#include "update_core/UpdaterXPC.h"
#include "updates/Download.h"
#include "updates/UpdateController.h"
#include "updates/UpdateTexts.h"

namespace norv {
namespace {

namespace T = UpdateTexts;

constexpr double bytesPerMegabyte = 1048576;
constexpr AlertSize progressBarSize{300, 20};
constexpr Seconds requestTimeout{60};
// Half an hour for the whole transfer: an archive of 52428800 bytes has to arrive at about 29 kB a
// second to make it.
constexpr Seconds resourceTimeout{1800};

// Rounds to whole megabytes: 52428800 bytes give "50", 1500000 give "1" and 400000 give "0". The
// largest 64-bit size needs 13 digits, well within the buffer.
std::string megabytes(std::int64_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(size) / bytesPerMegabyte);
    return text;
}

// The platform's default text form of a date: "2024-05-01 12:34:56 +0000".
std::string dateText(Date date) {
    // In "2024-05-01T12:34:56Z" index 10 is the "T" and index 19 the "Z". A text of another
    // length, where these places need not hold, is returned as it is.
    std::string text = date.iso8601();
    if (text.size() != 20) return text;
    text[10] = ' ';
    text.replace(19, 1, " +0000");
    return text;
}

}  // namespace

// The two early returns apply to automatic checks only; a check somebody asked for goes straight
// to the question. An unset `pageReady` counts as ready. Neither return stores anything, so a
// later check can offer the version again.
void UpdateController::offer(const UpdateInfo& info, const UpdateVersion& current, bool asked) {
    const std::string offered = info.version.description();
    if (!asked && !(pageReady ? pageReady() : true)) {
        logLine(std::string(T::logPrefix) + offered + std::string(T::availableRunning) + current.description() +
                std::string(T::pageNotLoaded));
        return;
    }
    std::optional<Date> laterUntil = defaults_->date(laterUntilKey);
    // The log line below dereferences `laterUntil`, which relies on `mayAsk` refusing only when a
    // date is stored.
    if (!asked && !UpdateSchedule::mayAsk(ports_.clock->now(), laterUntil)) {
        logLine(std::string(T::logPrefix) + offered + std::string(T::askingLater) + dateText(*laterUntil) +
                std::string(T::closeParenthesis));
        return;
    }
    logLine(std::string(T::logPrefix) + offered + std::string(T::availableRunning) + current.description() +
            std::string(T::asking));

    std::weak_ptr<UpdateController> weak = weak_from_this();
    ask(std::string(T::product) + offered + std::string(T::isAvailable),
        std::string(T::youHave) + current.description() + std::string(T::downloadNow) + megabytes(info.size) +
            std::string(T::megabytesKeepWorking),
        T::downloadButton, T::laterButton, [weak, info](bool download) {
            auto self = weak.lock();
            if (!self) return;
            if (!download) {
                self->defaults_->setDate(laterUntilKey, UpdateSchedule::laterUntil(self->ports_.clock->now()));
                self->logLine(std::string(T::later));
                return;
            }
            // As a sheet, the question can stay open while the application goes on, so a read or
            // an install may have begun since it was asked.
            if (self->flow_.installing || self->flow_.reading) {
                self->logLine(std::string(T::downloadSkippedBusy));
                return;
            }
            // The flow hears of the start first, so that an early failure in `startDownload`,
            // which calls `installFailed`, comes after it.
            self->changeFlow([&info](UpdateFlow& flow) { flow.installStarts(info); });
            self->startDownload(info, false);
        });
}

void UpdateController::startDownload(const UpdateInfo& info, bool quiet) {
    std::optional<Url> archive = UpdateFeed::zipURL(feedURL(), info);
    if (!archive) {
        installFailed(std::string(T::noUrlFor) + info.fileName,
                      quiet ? std::nullopt : std::optional<std::string>(T::couldNotDownload));
        return;
    }

    // The alert and its bar are made for a quiet download too, because the progress and finish
    // callbacks take them; they are just not shown. The same holds when there is no window to
    // carry the sheet.
    std::shared_ptr<Alert> progressAlert = ports_.alerts->makeAlert();
    progressAlert->setMessageText(std::string(T::downloading) + info.version.description() + std::string(T::ellipsis));
    progressAlert->setInformativeText(T::keepsWorking);
    std::shared_ptr<AlertProgressBar> bar = progressAlert->setProgressBarAccessory(progressBarSize, 0, 1);
    progressAlert->addButton(T::cancelButton);

    std::weak_ptr<UpdateController> weak = weak_from_this();
    bool sheetShown = false;
    if (std::shared_ptr<Window> window = host(); window && !quiet) {
        // Whatever ends the sheet: "Cancel" cancels the download; the finish handling lets go of
        // the download before it ends the sheet, so that nothing is cancelled then.
        progressAlert->beginSheet(window, [weak](ModalResponse) {
            auto self = weak.lock();
            if (self && self->download_ && self->download_->task) self->download_->task->cancel();
        });
        sheetShown = true;
    }

    logLine(std::string(T::downloadingLine) + archive->absoluteString() + std::string(T::openParenthesis) +
            std::to_string(info.size) + std::string(T::bytesClose));

    // Progress goes straight to the bar and needs no controller. The finish callback holds its own
    // copies of `info` and the flags, since this method has returned by the time it runs.
    auto download = std::make_shared<Download>(
        support() / UpdaterXPC::zipName, info.size, [bar](double fraction) { bar->setValue(fraction); },
        [weak, info, quiet, progressAlert, sheetShown](Download::Result result) {
            if (auto self = weak.lock()) self->downloadFinished(result, info, quiet, progressAlert, sheetShown);
        });

    HttpSessionConfiguration configuration = HttpSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = requestTimeout;
    configuration.timeoutIntervalForResource = resourceTimeout;
    // The session takes the download as its delegate while the download holds the session, a cycle
    // that lasts until the download tells the session to finish. Passing the main queue makes the
    // events run on the controller's thread.
    download->session = ports_.http->makeSession(configuration, download, ports_.mainQueue.get());

    HttpRequest request(*archive);
    request.cachePolicy = HttpCachePolicy::reloadIgnoringLocalCacheData;
    request.timeoutInterval = requestTimeout;
    download->task = download->session->downloadTask(request);
    download->task->resume();

    // Setting the member after `resume` is in time: events come on the main queue, which this
    // method occupies until it returns. From here on the sheet and the destructor can reach the
    // task to cancel it. The local pointer is empty afterwards.
    download_ = std::move(download);
}

void UpdateController::downloadFinished(const Expected<std::filesystem::path, PlatformError>& result,
                                        const UpdateInfo& info, bool quiet,
                                        const std::shared_ptr<Alert>& progressAlert, bool sheetShown) {
    // The digest lives in the download, so it has to be copied before the reset.
    const std::optional<WrittenFileDigest> written = download_ ? download_->written() : std::nullopt;
    download_.reset();
    if (sheetShown) {
        if (std::shared_ptr<Window> window = host()) progressAlert->endSheet(window, ModalResponses::continue_);
    }

    if (!result) {
        const PlatformError& error = result.error();
        // Cancelling is not treated as a failure: the flow is told of a stop and no alert appears.
        if (error.code == HttpError::cancelled) {
            logLine(std::string(T::downloadCancelled));
            changeFlow([](UpdateFlow& flow) { flow.installStopped(); });
            return;
        }
        installFailed(std::string(T::downloadFailed) + error.localizedDescription,
                      quiet ? std::nullopt
                            : std::optional<std::string>(std::string(T::couldNotDownload) +
                                                         std::string(T::twoLineBreaks) + error.localizedDescription));
        return;
    }

    const std::filesystem::path& file = *result;
    // Both ways on to `install` lie behind this check. A refused archive is deleted before the
    // refusal is reported, so it does not lie in the folder while an alert waits.
    Expected<void, UpdateVerifier::Failure> verified = UpdateVerifier::verify(file, info, written);
    if (!verified) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        const std::string why = verified.error().description();
        installFailed(std::string(T::downloadRefused) + why,
                      quiet ? std::nullopt
                            : std::optional<std::string>(std::string(T::couldNotVerify) +
                                                         std::string(T::twoLineBreaks) +
                                                         Text::uppercasingFirstCharacter(why) + std::string(T::fullStop)));
        return;
    }
    logLine(std::string(T::downloadVerified));
    if (quiet) {
        install(info, file, true);
    } else {
        offerInstall(info, file);
    }
}

// The common end of failed downloads and refused archives. The flow changes before `inform`, which
// can block in a modal alert, so the page already has the new state. `tell` is the text for the
// user here and hides the method of that name; nullopt keeps a quiet run to the log.
void UpdateController::installFailed(const std::string& text, const std::optional<std::string>& tell) {
    logLine(std::string(T::logPrefix) + text);
    changeFlow([](UpdateFlow& flow) { flow.installFailed(); });
    if (tell) inform(T::alertTitle, *tell);
}

void UpdateController::offerInstall(const UpdateInfo& info, const std::filesystem::path& file) {
    std::weak_ptr<UpdateController> weak = weak_from_this();
    ask(std::string(T::product) + info.version.description() + std::string(T::readyToInstall),
        T::quitsInstallsReopens, T::installAndRelaunchButton, T::laterButton, [weak, info, file](bool install) {
            auto self = weak.lock();
            if (!self) return;
            if (install) {
                self->install(info, file, false);
                return;
            }
            // Putting the install off discards the verified archive, so a later install has to
            // download and verify it again. The stored date is the one `offer` consults before an
            // automatic check may ask.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            self->defaults_->setDate(laterUntilKey, UpdateSchedule::laterUntil(self->ports_.clock->now()));
            self->changeFlow([](UpdateFlow& flow) { flow.installStopped(); });
            self->logLine(std::string(T::laterDownloadDiscarded));
        });
}

}  // namespace norv
