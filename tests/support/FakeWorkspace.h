// A workspace that records every open request and answers from what the test set up. Safe from
// any thread.
//
// - openURL answers `setOpensURLs` (default true) unless a URL's own answer was set.
// - The default and all applications for a URL are looked up by the URL's scheme.
// - open and openApplication keep their completions pending until the test finishes them
//   (`finishOpen`, `finishOpenApplication`), or answer at once, within the call, after
//   `answerOpenApplication` / `answerOpen`.
// - Running applications are added by the test; a force-terminated one leaves the list.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Workspace.h"
#include "support/FakeRunningApplication.h"

namespace norv {

class FakeWorkspace final : public Workspace {
public:
    struct OpenRequest {
        std::vector<Url> urls;
        std::filesystem::path application;
        OpenConfiguration configuration;
    };
    struct OpenApplicationRequest {
        std::filesystem::path application;
        OpenConfiguration configuration;
    };

    bool openURL(const Url& url) override;
    void open(const std::vector<Url>& urls, const std::filesystem::path& application,
              OpenConfiguration configuration, OpenCompletion completion) override;
    void openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                         OpenApplicationCompletion completion) override;
    std::optional<std::filesystem::path> urlForApplicationToOpen(const Url& url) const override;
    std::vector<std::filesystem::path> urlsForApplicationsToOpen(const Url& url) const override;
    std::optional<std::filesystem::path> urlForApplication(std::string_view bundleIdentifier) const override;
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const override;
    std::shared_ptr<RunningApplication> runningApplication(ProcessIdentifier processIdentifier) const override;

    // Set-up.
    void setOpensURLs(bool opens);
    void setOpensURL(std::string_view absoluteURL, bool opens);
    void setDefaultApplication(std::string_view scheme, std::filesystem::path application);
    void setApplicationsForScheme(std::string_view scheme, std::vector<std::filesystem::path> applications);
    void installApplication(std::string_view bundleIdentifier, std::filesystem::path application);
    void answerOpen(std::optional<PlatformError> error);
    void answerOpenApplication(std::optional<ProcessIdentifier> processIdentifier,
                               std::optional<PlatformError> error);
    std::shared_ptr<FakeRunningApplication> addRunningApplication(std::string_view bundleIdentifier,
                                                                  std::optional<std::filesystem::path> bundleURL,
                                                                  ProcessIdentifier processIdentifier);

    // What the code asked for, in order.
    std::vector<Url> openedURLs() const;  // every openURL call, whatever it answered
    std::vector<OpenRequest> openRequests() const;
    std::vector<OpenApplicationRequest> openApplicationRequests() const;
    std::size_t pendingOpenCount() const;
    std::size_t pendingOpenApplicationCount() const;

    // Finishes the oldest pending request of that kind; its completion runs on the calling
    // thread, outside the workspace's lock.
    void finishOpen(std::optional<PlatformError> error);
    void finishOpenApplication(std::optional<ProcessIdentifier> processIdentifier,
                               std::optional<PlatformError> error);

private:
    struct OpenApplicationAnswer {
        std::optional<ProcessIdentifier> processIdentifier;
        std::optional<PlatformError> error;
    };

    // Shared with the running applications, which end themselves and may outlive the workspace.
    struct RunningList {
        std::mutex mutex;
        std::vector<std::shared_ptr<FakeRunningApplication>> applications;
    };

    mutable std::mutex mutex_;
    bool opensURLs_ = true;
    std::map<std::string, bool, std::less<>> urlAnswers_;
    std::map<std::string, std::filesystem::path, std::less<>> defaultApplications_;
    std::map<std::string, std::vector<std::filesystem::path>, std::less<>> applicationsForScheme_;
    std::map<std::string, std::filesystem::path, std::less<>> installed_;
    std::optional<std::optional<PlatformError>> openAnswer_;
    std::optional<OpenApplicationAnswer> openApplicationAnswer_;
    std::shared_ptr<RunningList> running_ = std::make_shared<RunningList>();
    std::vector<Url> openedURLs_;
    std::vector<OpenRequest> openRequests_;
    std::vector<OpenApplicationRequest> openApplicationRequests_;
    std::vector<OpenCompletion> pendingOpens_;
    std::vector<OpenApplicationCompletion> pendingOpenApplications_;
};

}  // namespace norv
