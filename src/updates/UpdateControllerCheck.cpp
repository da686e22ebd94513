// The feed check: the request, the evaluation of its response and the result of a read.
#include <utility>

#include "foundation/Text.h"
#include "platform/HttpError.h"
#include "update_core/UpdateFeed.h"
#include "updates/UpdateController.h"
#include "updates/UpdateTexts.h"

namespace norv {
namespace {

namespace T = UpdateTexts;

constexpr Seconds feedTimeout{15};
constexpr int httpOk = 200;

// There is no default case, so a compiler that checks switches over enumerations can point out a
// newly added reason. The return after the switch covers a value outside the enumerators.
std::string_view reasonName(UpdateFlow::Reason reason) {
    switch (reason) {
    case UpdateFlow::Reason::automatic: return "automatic";
    case UpdateFlow::Reason::page: return "page";
    case UpdateFlow::Reason::menu: return "menu";
    case UpdateFlow::Reason::install: return "install";
    }
    return "automatic";
}

// Major 14, minor 5 and patch 0 give "14.5.0"; a zero patch is not dropped.
std::string systemVersionText(const OperatingSystemVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

}  // namespace

// Without a readable version there is nothing to compare the feed with, so the flow is not even
// asked and its state stays as it was.
void UpdateController::read(UpdateFlow::Reason reason) {
    std::optional<UpdateVersion> current = currentVersion();
    if (!current) {
        logLine(std::string(T::noReadableVersion));
        return;
    }

    const bool starts = changeFlow([reason](UpdateFlow& flow) { return flow.ask(reason); });
    if (!starts) {
        // The order of the tests matters: an install under way comes first, then the absence of a
        // running read, which means there was nothing to install. What remains is a request that
        // joins the read under way.
        std::string_view why = flow_.installing ? T::installUnderWay
                               : !flow_.reading ? T::nothingToInstall
                                                : T::joinsCheck;
        logLine(std::string(T::logPrefix) + std::string(reasonName(reason)) + std::string(T::checkRefused) +
                std::string(why));
        return;
    }

    // Stored when the read starts, whatever comes of it, so `becameActive` counts a failed check
    // too and does not start another at each return to the application.
    defaults_->setDate(lastCheckKey, ports_.clock->now());

    HttpRequest request(feedURL());
    request.cachePolicy = HttpCachePolicy::reloadIgnoringLocalCacheData;
    request.timeoutInterval = feedTimeout;
    // A feed is refused past this length anyway; reading stops there, so no answer grows the
    // process, however far it inflates.
    request.maximumBodyBytes = static_cast<std::int64_t>(UpdateFeed::maximumFeedBytes);
    request.setValue(std::string(T::userAgentProduct) + current->description() + std::string(T::userAgentSystem),
                     T::userAgentField);

    logLine(std::string(T::checking) + feedURL().absoluteString() + std::string(T::running) + current->description() +
            std::string(T::listSeparator) + std::string(reasonName(reason)) + std::string(T::closeParenthesis));

    // The queue is held on its own: the completion runs on a thread of the session, where the
    // controller must not be touched, let alone released.
    std::weak_ptr<UpdateController> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = ports_.mainQueue;
    // The version is captured by value, so the feed is compared with the version named in this
    // request, although `currentVersion` reads the bundle anew each time.
    auto task = ports_.http->shared()->dataTask(
        request, [weak, queue, current = *current](Expected<HttpDataResponse, PlatformError> result) {
            queue->async([weak, current, result = std::move(result)] {
                if (auto self = weak.lock()) self->evaluate(result, current);
            });
        });
    task->resume();
}

// Each path ends in exactly one call of `answered`, which gives the flow the outcome of the read;
// a path without it would leave the flow waiting. `failure` is set on each path but the one with a
// parsed feed.
void UpdateController::evaluate(const Expected<HttpDataResponse, PlatformError>& result, const UpdateVersion& current) {
    // Domain and code must both match, because the same number can mean something else in another
    // domain. This test has to precede the general one, which would report the error as a failed
    // check.
    if (!result && result.error().domain == HttpError::domain &&
        result.error().code == HttpError::dataLengthExceedsMaximum) {
        // Cut off at the feed's size limit: the refusal the parse gives such a feed.
        logLine(std::string(T::feedNotInForm));
        answered(std::nullopt, current, std::string(T::couldNotRead));
        return;
    }
    if (!result) {
        logLine(std::string(T::checkFailed) + result.error().localizedDescription);
        answered(std::nullopt, current, std::string(T::couldNotCheck));
        return;
    }
    const int status = result->response.statusCode;
    if (status != httpOk) {
        logLine(std::string(T::checkFailedHttp) + std::to_string(status));
        answered(std::nullopt, current,
                 std::string(T::couldNotCheckHttp) + std::to_string(status) + std::string(T::tryAgainLater));
        return;
    }
    const std::string text = toString(result->data);
    // Bytes that are not valid UTF-8 do not reach the parser; they fall through to the same log
    // line and failure text as a feed that `parse` rejects.
    if (Text::isValidUtf8(text)) {
        if (std::optional<UpdateInfo> info = UpdateFeed::parse(text)) {
            answered(info, current, std::nullopt);
            return;
        }
    }
    logLine(std::string(T::feedNotInForm));
    answered(std::nullopt, current, std::string(T::couldNotRead));
}

void UpdateController::answered(const std::optional<UpdateInfo>& info, const UpdateVersion& current,
                                const std::optional<std::string>& failure) {
    const bool draws = pageDraws ? pageDraws() : false;
    // Without a parsed feed there is no system requirement to test, so `runsHere` is true.
    const bool runsHere = !info || info->runsOnThisMac([this](const OperatingSystemVersion& version) {
        return ports_.systemInfo->isOperatingSystemAtLeast(version);
    });
    // The page is told of the new state within this call, before any alert below. The reason comes
    // from the flow, not from the call of `read` that sent the request, since another request can
    // join a read under way.
    const auto [reason, next] = changeFlow(
        [&](UpdateFlow& flow) { return flow.read(info, current, runsHere, draws); });

    if (failure && reason == UpdateFlow::Reason::menu) inform(T::alertTitle, *failure);

    if (info) {
        const std::string offered = info->version.description();
        // A newer version that runs here matches neither branch and is left to `next`. Running 2.1
        // with 2.1 in the feed takes the second branch, as nothing newer is offered.
        if (info->isNewer(current) && !runsHere) {
            const std::string minimum = info->minimumSystemVersion.value_or("");
            logLine(std::string(T::logPrefix) + offered + std::string(T::needsMacOS) + minimum +
                    std::string(T::thisMacRuns) + systemVersionText(ports_.systemInfo->operatingSystemVersion()) +
                    std::string(T::skipped));
            if (reason == UpdateFlow::Reason::menu) {
                inform(T::alertTitle, std::string(T::product) + offered + std::string(T::needsMacOS) + minimum +
                                          std::string(T::orLaterStaysOn) + current.description() +
                                          std::string(T::fullStop));
            }
        } else if (!info->isNewer(current)) {
            logLine(std::string(T::logPrefix) + current.description() + std::string(T::isCurrent) + offered +
                    std::string(T::closeParenthesis));
            if (reason == UpdateFlow::Reason::menu) {
                // Always app-modal: the answer to the user's own question, never a sheet.
                std::shared_ptr<Alert> alert = ports_.alerts->makeAlert();
                alert->setMessageText(T::latestVersion);
                alert->runModal();
            }
        }
    }

    // Only an offer from an automatic check can be held back. An install goes straight to a quiet
    // download, without a question, a progress sheet or a failure alert from the download.
    switch (next.kind()) {
    case UpdateFlow::Next::Kind::offer:
        offer(*next.info(), current, reason != UpdateFlow::Reason::automatic);
        break;
    case UpdateFlow::Next::Kind::install:
        logLine(std::string(T::installing) + next.info()->version.description() + std::string(T::running) +
                current.description() + std::string(T::asThePageAsked));
        startDownload(*next.info(), true);
        break;
    case UpdateFlow::Next::Kind::nothing:
        if (flow_.state.status == UpdateState::Status::available && flow_.state.version) {
            logLine(std::string(T::logPrefix) + flow_.state.version->description() + std::string(T::availableRunning) +
                    current.description() + std::string(T::thePageShowsIt));
        }
        break;
    }
}

}  // namespace norv
