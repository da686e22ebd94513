// The workspace as far as the updater needs it: launching an application bundle, and the
// running applications, found in /proc as the processes whose executable lies in a bundle's
// Contents/MacOS folder.
//
// An application is launched as its Info.plist's executable, in a session of its own, with the
// null device as standard input; this process's standard output and error are passed on. The
// completion runs on a thread of the workspace, which then waits for the application to end
// so that it does not linger as a zombie. Every launch starts a new instance, and activation is
// left to the desktop, which raises a new application's window itself.
//
// Opening URLs and finding the applications for them are not offered here: every such call
// answers that nothing opens the URL.
#pragma once

#include "platform/Workspace.h"

namespace norv {

class LinuxWorkspace final : public Workspace {
public:
    explicit LinuxWorkspace(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}

    bool openURL(const Url& url) override;
    void open(const std::vector<Url>& urls, const std::filesystem::path& application, OpenConfiguration configuration,
              OpenCompletion completion) override;
    void openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                         OpenApplicationCompletion completion) override;
    std::optional<std::filesystem::path> urlForApplicationToOpen(const Url& url) const override;
    std::vector<std::filesystem::path> urlsForApplicationsToOpen(const Url& url) const override;
    std::optional<std::filesystem::path> urlForApplication(std::string_view bundleIdentifier) const override;
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const override;
    std::shared_ptr<RunningApplication> runningApplication(ProcessIdentifier processIdentifier) const override;

private:
    std::filesystem::path proc_;
};

}  // namespace norv
