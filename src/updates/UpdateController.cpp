/*
 * Sets up and tears down the self-update client and holds what its other parts share: state
 * reports to the page, folders, the feed address and alerts. `start` reports the previous update,
 * then arms two timers and an activation observer that lead to `read`, as do page actions through
 * `handle`. Changes of the flow go through `changeFlow`, which calls `tell` when the state differs
 * afterwards. The feed address is worked out at each call, so an override stored while running
 * applies to the next request.
 */
#include "updates/UpdateController.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "update_core/UpdateFeed.h"
#include "update_core/UpdateResult.h"
#include "update_core/UpdateSchedule.h"
#include "update_core/UpdaterXPC.h"
#include "updates/Download.h"
#include "updates/InstallRequest.h"
#include "updates/UpdateTexts.h"

namespace norv {
namespace {

namespace T = UpdateTexts;

constexpr std::string_view shortVersionKey = "CFBundleShortVersionString";
constexpr Seconds dailyTolerance{600};

// Gives nullopt when the file cannot be opened, as when there is no report. An empty file is
// another case: inserting its empty buffer sets only the fail bit of `contents`, so the result is
// an empty string, which goes on to the decoder.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(contents).str();
}

}  // namespace

// The private constructor rules out `std::make_shared`. Shared ownership is needed from the outset
// because `weak_from_this`, used by `start` and `read`, gives an empty pointer for an object that
// no shared pointer owns.
std::shared_ptr<UpdateController> UpdateController::create(Ports ports) {
    return std::shared_ptr<UpdateController>(new UpdateController(std::move(ports)));
}

// `ports_` is declared before `defaults_` and so is initialised first; `defaults_` reads the
// member, since the parameter has been moved from by then.
UpdateController::UpdateController(Ports ports)
    : ports_(std::move(ports)), defaults_(ports_.userDefaults->standard()) {}

UpdateController::~UpdateController() {
    if (firstTimer_) firstTimer_->invalidate();
    if (dailyTimer_) dailyTimer_->invalidate();
    // The session keeps the download until its task ends; ending it now lets both go.
    if (download_ && download_->task) download_->task->cancel();
}

void UpdateController::tellIfChanged(const UpdateState& before) {
    // State equality is the change rule: status, presence of a version, and the version order.
    if (flow_.state == before) return;
    tell();
}

void UpdateController::tell() {
    if (onChange) onChange(flow_.state);
}

void UpdateController::start() {
    reportLastResult();

    std::error_code ignored;
    std::filesystem::remove(support() / UpdaterXPC::zipName, ignored);

    logLine(std::string(T::feedLine) + feedURL().absoluteString() + std::string(T::firstCheckIn) +
            std::to_string(static_cast<int>(UpdateSchedule::firstCheckDelay)) + std::string(T::thenDaily));

    // With a strong capture the controller would own the timers and they would own it in turn, so
    // its destructor would not run.
    std::weak_ptr<UpdateController> weak = weak_from_this();
    auto automatic = [weak] {
        if (auto self = weak.lock()) self->read(UpdateFlow::Reason::automatic);
    };
    firstTimer_ = ports_.mainQueue->scheduleTimer(Seconds(UpdateSchedule::firstCheckDelay), false, Seconds(0), automatic);
    dailyTimer_ = ports_.mainQueue->scheduleTimer(Seconds(UpdateSchedule::checkInterval), true, dailyTolerance, automatic);

    activation_ = ports_.notificationCenter->addObserver(NotificationNames::applicationDidBecomeActive, nullptr,
                                                         [weak](const void*) {
                                                             if (auto self = weak.lock()) self->becameActive();
                                                         });
}

void UpdateController::becameActive() {
    // Without a stored last check no read has ever started; the first timer makes the first one.
    std::optional<Date> lastCheck = defaults_->date(lastCheckKey);
    if (!lastCheck) return;
    if (UpdateSchedule::isDue(lastCheck, ports_.clock->now())) read(UpdateFlow::Reason::automatic);
}

// A report that does not decode is logged and moved aside all the same, so it is not met again at
// the next launch. If the move fails, the error is dropped and the report stays to be read again.
void UpdateController::reportLastResult() {
    const std::filesystem::path folder = support();
    const std::filesystem::path report = folder / UpdaterXPC::resultName;
    std::optional<std::string> text = readWholeFile(report);
    if (!text) return;

    JsonDecoded<UpdateResult> result = UpdateResult::decode(*text);
    if (result) {
        std::string line = std::string(T::lastUpdate) + result->fromVersion + std::string(T::versionArrow) +
                           result->toVersion + std::string(T::okIs) + (result->ok ? "true" : "false");
        if (result->error) line += std::string(T::errorIs) + *result->error;
        logLine(line);
        for (const std::string& entry : result->log) logLine(std::string(T::lastUpdateLogEntry) + entry);
    } else {
        logLine(std::string(T::unreadableReportAt) + report.string());
    }

    // The updater's finishing step waits for the report to go away; this move is its signal.
    const std::filesystem::path last = folder / T::lastResultName;
    std::error_code ignored;
    std::filesystem::remove(last, ignored);
    std::filesystem::rename(report, last, ignored);
}

std::optional<UpdateVersion> UpdateController::currentVersion() const {
    std::optional<std::string> text = ports_.mainBundle->infoString(shortVersionKey);
    if (!text) return std::nullopt;
    return UpdateVersion::parse(*text);
}

// The report, its renamed copy and the archive share this folder, so `start` clears the archive
// from the place `startDownload` writes to.
std::filesystem::path UpdateController::support() const {
    return ports_.folders->applicationSupport().value_or(ports_.folders->temporary());
}

Url UpdateController::feedURL() {
    std::optional<std::string> stored = defaults_->string(feedOverrideKey);
    if (std::optional<Url> override = UpdateFeed::overrideURL(stored, false)) {
        // `feedURL` runs for log lines, for feed requests and for the archive's address, so the
        // flag keeps the override from being logged each time.
        if (!loggedOverride_) {
            loggedOverride_ = true;
            logLine(std::string(T::overrideInUse) + override->absoluteString());
        }
        return *override;
    }
    if (stored) {
        std::string hosts;
        // The set keeps its hosts in ascending order.
        for (const std::string& allowed : UpdateFeed::overrideHosts()) {
            if (!hosts.empty()) hosts += T::listSeparator;
            hosts += allowed;
        }
        logLine(std::string(T::ignoringOverride) + *stored + std::string(T::releaseReadsHttpsOn) + hosts +
                std::string(T::only));
    }
    return UpdateFeed::feedURL();
}

std::shared_ptr<Window> UpdateController::host() const { return ports_.windows->windowForSheet(); }

// With a window the sheet leaves the caller running; without one the call blocks until the alert
// is dismissed. Callers therefore change the flow's state before they call this.
void UpdateController::inform(std::string_view title, std::string_view text) {
    std::shared_ptr<Alert> alert = ports_.alerts->makeAlert();
    alert->setStyle(AlertStyle::informational);
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->addButton(T::okButton);
    if (std::shared_ptr<Window> window = host()) {
        alert->beginSheet(window, nullptr);
    } else {
        alert->runModal();
    }
}

// `yes` has to be added first, since only the first button's response counts as yes and any other
// response counts as no. `completion` runs inside this call when there is no window and later
// otherwise, so it must not rely on the caller's locals.
void UpdateController::ask(std::string_view title, std::string_view text, std::string_view yes, std::string_view no,
                           std::function<void(bool yes)> completion) {
    std::shared_ptr<Alert> alert = ports_.alerts->makeAlert();
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->addButton(yes);
    alert->addButton(no);
    if (std::shared_ptr<Window> window = host()) {
        alert->beginSheet(window, [completion = std::move(completion)](ModalResponse response) {
            completion(response == ModalResponses::firstButton);
        });
    } else {
        completion(alert->runModal() == ModalResponses::firstButton);
    }
}

// "status" and unknown actions start nothing and just get the current state back, as does a `read`
// that leaves the state as it was.
void UpdateController::handle(std::string_view pageAction) {
    const UpdateState before = flow_.state;
    if (pageAction == T::checkAction) {
        read(UpdateFlow::Reason::page);
    } else if (pageAction == T::installAction) {
        read(UpdateFlow::Reason::install);
    }
    // Otherwise the change rule has told the page already.
    if (flow_.state == before) tell();
}

}  // namespace norv
