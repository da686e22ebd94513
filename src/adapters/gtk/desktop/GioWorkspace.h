// The workspace on a GIO desktop: URLs open with the user's default handler, and the handler
// lookups answer with the desktop entries (".desktop" files) of the applications that GIO
// finds for the URL's scheme. Launching bundles and the running applications are the inner
// workspace's. No installed application carries a bundle identifier of the other platform, so
// `urlForApplication` answers none. A URL that no program opens (no browser, no handler of its
// scheme) is logged, as nothing else shows that the click went nowhere.
//
// Threading: any thread for the lookups (GIO's application registry is thread-safe); opening
// runs on the caller's thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/Log.h"
#include "platform/Workspace.h"

namespace norv {

class GioWorkspace final : public Workspace {
public:
    static constexpr std::string_view notOpenedLinePrefix = "[workspace] no program opened ";

    // `log` may be none.
    explicit GioWorkspace(std::shared_ptr<Workspace> inner, std::shared_ptr<Log> log = nullptr)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    bool openURL(const Url& url) override;
    void open(const std::vector<Url>& urls, const std::filesystem::path& application, OpenConfiguration configuration,
              OpenCompletion completion) override;
    void openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                         OpenApplicationCompletion completion) override {
        inner_->openApplication(application, configuration, std::move(completion));
    }
    std::optional<std::filesystem::path> urlForApplicationToOpen(const Url& url) const override;
    std::vector<std::filesystem::path> urlsForApplicationsToOpen(const Url& url) const override;
    std::optional<std::filesystem::path> urlForApplication(std::string_view) const override { return std::nullopt; }
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(std::string_view bundleIdentifier) const override {
        return inner_->runningApplications(bundleIdentifier);
    }
    std::shared_ptr<RunningApplication> runningApplication(ProcessIdentifier processIdentifier) const override {
        return inner_->runningApplication(processIdentifier);
    }

private:
    std::shared_ptr<Workspace> inner_;
    std::shared_ptr<Log> log_;
};

}  // namespace norv
