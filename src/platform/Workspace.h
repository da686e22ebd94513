// The desktop's workspace: opening URLs and applications, finding the applications that handle a
// URL, and the applications that are running.
//
// Threading: every call may be made from any thread. Completions run on a thread of the
// workspace's choosing; callers move to the main queue before touching state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PlatformError.h"
#include "foundation/Url.h"

namespace norv {

using ProcessIdentifier = std::int32_t;

class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // The application bundle the process runs from; none when the system cannot tell.
    virtual std::optional<std::filesystem::path> bundleURL() const = 0;
    virtual ProcessIdentifier processIdentifier() const = 0;
    // Ends the process at once, without asking it; answers whether the request was delivered.
    virtual bool forceTerminate() = 0;
};

struct OpenConfiguration {
    bool activates = true;
    bool createsNewApplicationInstance = false;
};

class Workspace {
public:
    // An opened application's process identifier, or none with the error (which may be absent
    // too when the system gives no reason).
    using OpenApplicationCompletion =
        std::function<void(std::optional<ProcessIdentifier> processIdentifier, std::optional<PlatformError> error)>;
    using OpenCompletion = std::function<void(std::optional<PlatformError> error)>;

    virtual ~Workspace() = default;

    // Hands the URL to the user's default application for it; answers whether that worked.
    virtual bool openURL(const Url& url) = 0;
    // Opens the URLs with the given application bundle.
    virtual void open(const std::vector<Url>& urls, const std::filesystem::path& application,
                      OpenConfiguration configuration, OpenCompletion completion) = 0;
    // Launches an application bundle.
    virtual void openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                                 OpenApplicationCompletion completion) = 0;

    // The bundle of the default application for the URL, none when nothing opens it.
    virtual std::optional<std::filesystem::path> urlForApplicationToOpen(const Url& url) const = 0;
    // The bundles of every application that can open the URL.
    virtual std::vector<std::filesystem::path> urlsForApplicationsToOpen(const Url& url) const = 0;
    // The installed application with that bundle identifier, none when there is none.
    virtual std::optional<std::filesystem::path> urlForApplication(std::string_view bundleIdentifier) const = 0;

    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        std::string_view bundleIdentifier) const = 0;
    // The running application with that process identifier, none when there is none.
    virtual std::shared_ptr<RunningApplication> runningApplication(ProcessIdentifier processIdentifier) const = 0;
};

}  // namespace norv
