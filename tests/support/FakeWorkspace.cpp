/*
 * Plays the workspace from tables that a test fills, and logs what the code under test asks for.
 * Each open request is logged first, then either answered from a preset answer or its completion
 * is queued for the finish calls, which take the oldest first. Requests, answers and tables are
 * guarded by `mutex_`; the running applications have a separate list with its own mutex, because
 * they remove themselves from it. Completions run after `mutex_` is released, so they may call
 * back into the workspace.
 */
#include "support/FakeWorkspace.h"

#include <algorithm>
#include <cctype>

namespace norv {

namespace {

std::string lowerScheme(const Url& url) {
    std::string scheme = url.scheme().value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

bool FakeWorkspace::openURL(const Url& url) {
    std::lock_guard lock(mutex_);
    openedURLs_.push_back(url);
    // The match is on the exact absolute text, with no lower-casing as there is for schemes. An
    // entry here wins over `opensURLs_` in whichever order the two were set.
    if (auto found = urlAnswers_.find(url.absoluteString()); found != urlAnswers_.end()) {
        return found->second;
    }
    return opensURLs_;
}

void FakeWorkspace::open(const std::vector<Url>& urls, const std::filesystem::path& application,
                         OpenConfiguration configuration, OpenCompletion completion) {
    // Two levels of optional: outer empty means no preset answer, so the request waits; outer set
    // with an empty inner means answer now, without an error; both set means answer now with that
    // error.
    std::optional<std::optional<PlatformError>> answer;
    {
        // The inner scope ends the lock before the completion runs. `mutex_` is not recursive, so
        // a completion that opened something else from under the lock would deadlock.
        std::lock_guard lock(mutex_);
        openRequests_.push_back({urls, application, configuration});
        answer = openAnswer_;
        if (!answer) {
            // Logged and queued under the same lock, so completions wait in the order of their
            // requests. An empty completion is queued too and counts as pending.
            pendingOpens_.push_back(std::move(completion));
            return;
        }
    }
    if (completion) {
        completion(*answer);
    }
}

void FakeWorkspace::openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                                    OpenApplicationCompletion completion) {
    std::optional<OpenApplicationAnswer> answer;
    {
        std::lock_guard lock(mutex_);
        openApplicationRequests_.push_back({application, configuration});
        // The answer is copied, not taken: it serves every later request, and the copy stays valid
        // once the lock is gone.
        answer = openApplicationAnswer_;
        if (!answer) {
            pendingOpenApplications_.push_back(std::move(completion));
            return;
        }
    }
    if (completion) {
        completion(answer->processIdentifier, answer->error);
    }
}

std::optional<std::filesystem::path> FakeWorkspace::urlForApplicationToOpen(const Url& url) const {
    std::lock_guard lock(mutex_);
    if (auto found = defaultApplications_.find(lowerScheme(url)); found != defaultApplications_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> FakeWorkspace::urlsForApplicationsToOpen(const Url& url) const {
    std::lock_guard lock(mutex_);
    if (auto found = applicationsForScheme_.find(lowerScheme(url)); found != applicationsForScheme_.end()) {
        return found->second;
    }
    return {};
}

std::optional<std::filesystem::path> FakeWorkspace::urlForApplication(std::string_view bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    if (auto found = installed_.find(bundleIdentifier); found != installed_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<RunningApplication>> FakeWorkspace::runningApplications(
    std::string_view bundleIdentifier) const {
    // Takes the list's own mutex rather than `mutex_`, since that is the one an ending application
    // locks when it removes itself.
    std::lock_guard lock(running_->mutex);
    std::vector<std::shared_ptr<RunningApplication>> result;
    for (const auto& application : running_->applications) {
        if (application->bundleIdentifier() == bundleIdentifier) {
            result.push_back(application);
        }
    }
    return result;
}

std::shared_ptr<RunningApplication> FakeWorkspace::runningApplication(ProcessIdentifier processIdentifier) const {
    std::lock_guard lock(running_->mutex);
    // The first match in the order of adding wins, as nothing stops a test from adding the same
    // process identifier twice.
    for (const auto& application : running_->applications) {
        if (application->processIdentifier() == processIdentifier) {
            return application;
        }
    }
    return nullptr;
}

void FakeWorkspace::setOpensURLs(bool opens) {
    std::lock_guard lock(mutex_);
    opensURLs_ = opens;
}

void FakeWorkspace::setOpensURL(std::string_view absoluteURL, bool opens) {
    std::lock_guard lock(mutex_);
    urlAnswers_.insert_or_assign(std::string(absoluteURL), opens);
}

void FakeWorkspace::setDefaultApplication(std::string_view scheme, std::filesystem::path application) {
    std::lock_guard lock(mutex_);
    defaultApplications_.insert_or_assign(lower(scheme), std::move(application));
}

void FakeWorkspace::setApplicationsForScheme(std::string_view scheme, std::vector<std::filesystem::path> applications) {
    std::lock_guard lock(mutex_);
    applicationsForScheme_.insert_or_assign(lower(scheme), std::move(applications));
}

void FakeWorkspace::installApplication(std::string_view bundleIdentifier, std::filesystem::path application) {
    std::lock_guard lock(mutex_);
    installed_.insert_or_assign(std::string(bundleIdentifier), std::move(application));
}

// The argument becomes the inner optional, so `answerOpen(std::nullopt)` sets the outer one and
// means "succeed at once", not "go back to pending". Requests already queued are not touched and
// still need `finishOpen`.
void FakeWorkspace::answerOpen(std::optional<PlatformError> error) {
    std::lock_guard lock(mutex_);
    openAnswer_ = std::move(error);
}

void FakeWorkspace::answerOpenApplication(std::optional<ProcessIdentifier> processIdentifier,
                                          std::optional<PlatformError> error) {
    std::lock_guard lock(mutex_);
    openApplicationAnswer_ = OpenApplicationAnswer{processIdentifier, std::move(error)};
}

std::shared_ptr<FakeRunningApplication> FakeWorkspace::addRunningApplication(
    std::string_view bundleIdentifier, std::optional<std::filesystem::path> bundleURL,
    ProcessIdentifier processIdentifier) {
    // The list owns the application and the application owns this callback, so a strong capture
    // would make a cycle that never frees either. With the weak one, an application that ends
    // after the workspace is gone finds no list and does nothing.
    std::weak_ptr<RunningList> list = running_;
    auto application = std::make_shared<FakeRunningApplication>(
        std::string(bundleIdentifier), std::move(bundleURL), processIdentifier,
        [list](FakeRunningApplication& ended) {
            if (auto running = list.lock()) {
                std::lock_guard lock(running->mutex);
                // Compares addresses, so another application with the same bundle or process
                // identifier stays in the list.
                std::erase_if(running->applications,
                              [&](const auto& candidate) { return candidate.get() == &ended; });
            }
        });
    std::lock_guard lock(running_->mutex);
    running_->applications.push_back(application);
    return application;
}

std::vector<Url> FakeWorkspace::openedURLs() const {
    std::lock_guard lock(mutex_);
    return openedURLs_;
}

std::vector<FakeWorkspace::OpenRequest> FakeWorkspace::openRequests() const {
    std::lock_guard lock(mutex_);
    return openRequests_;
}

std::vector<FakeWorkspace::OpenApplicationRequest> FakeWorkspace::openApplicationRequests() const {
    std::lock_guard lock(mutex_);
    return openApplicationRequests_;
}

std::size_t FakeWorkspace::pendingOpenCount() const {
    std::lock_guard lock(mutex_);
    return pendingOpens_.size();
}

std::size_t FakeWorkspace::pendingOpenApplicationCount() const {
    std::lock_guard lock(mutex_);
    return pendingOpenApplications_.size();
}

// Takes the oldest completion out under the lock and runs it after release, so the completion may
// open again or finish the next request. With nothing pending the call does nothing.
void FakeWorkspace::finishOpen(std::optional<PlatformError> error) {
    OpenCompletion completion;
    {
        std::lock_guard lock(mutex_);
        if (pendingOpens_.empty()) {
            return;
        }
        // Removed before it runs, so `pendingOpenCount` called from within the completion no
        // longer counts it.
        completion = std::move(pendingOpens_.front());
        pendingOpens_.erase(pendingOpens_.begin());
    }
    if (completion) {
        completion(std::move(error));
    }
}

void FakeWorkspace::finishOpenApplication(std::optional<ProcessIdentifier> processIdentifier,
                                          std::optional<PlatformError> error) {
    OpenApplicationCompletion completion;
    {
        std::lock_guard lock(mutex_);
        if (pendingOpenApplications_.empty()) {
            return;
        }
        completion = std::move(pendingOpenApplications_.front());
        pendingOpenApplications_.erase(pendingOpenApplications_.begin());
    }
    // An empty completion has still used up its place in the queue: one call finishes one request,
    // whether or not anyone listens.
    if (completion) {
        completion(processIdentifier, std::move(error));
    }
}

}  // namespace norv
