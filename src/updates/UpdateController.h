// The application's self-update client: automatic, menu and page checks of the update feed,
// the offer and the archive download with its verification, and the hand-over of a verified
// archive to the updater service. The decisions are the `UpdateFlow`'s; the controller carries
// them out and tells the page every change of the flow's state, once, in order.
//
// Threading: main thread only. Timers fire on the main queue, the activation observer runs on
// it, and every completion (feed, download, XPC, alert) steps onto it before touching anything.
// Each of them holds the controller weakly and does nothing once it is gone.
//
// The page hooks are set from outside by the web view when it attaches the page; until then
// `pageDraws` answers false, `pageReady` answers true and no state is sent.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/Url.h"
#include "platform/Alerts.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/HttpSession.h"
#include "platform/HttpSessionFactory.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"
#include "platform/Windows.h"
#include "platform/Xpc.h"
#include "update_core/UpdateFlow.h"
#include "update_core/UpdateInfo.h"
#include "update_core/UpdateState.h"
#include "update_core/UpdateVersion.h"

namespace norv {

class Download;
struct InstallRequest;

class UpdateController final : public std::enable_shared_from_this<UpdateController> {
public:
    // Keys of the standard user-defaults suite.
    static constexpr std::string_view lastCheckKey = "norv.update.lastCheck";
    static constexpr std::string_view laterUntilKey = "norv.update.laterUntil";
    static constexpr std::string_view feedOverrideKey = "norvUpdateFeed";

    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Log> log;
        std::shared_ptr<UserDefaultsProvider> userDefaults;
        std::shared_ptr<Folders> folders;
        std::shared_ptr<Bundle> mainBundle;
        std::shared_ptr<SystemInfo> systemInfo;
        // The default centre: the application's activation.
        std::shared_ptr<NotificationCenter> notificationCenter;
        std::shared_ptr<AlertPresenter> alerts;
        std::shared_ptr<Windows> windows;
        std::shared_ptr<Application> application;
        std::shared_ptr<HttpSessionFactory> http;
        std::shared_ptr<Xpc> xpc;
    };

    // Sets the initial fields only: nothing is scheduled, observed or read until `start`.
    static std::shared_ptr<UpdateController> create(Ports ports);
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Whether the page draws its own update interface.
    std::function<bool()> pageDraws = [] { return false; };
    // Whether the page has loaded and said that it is ready.
    std::function<bool()> pageReady = [] { return true; };
    // Tells the page the new state.
    std::function<void(const UpdateState&)> onChange;

    // Reports the last update, removes a stale archive and schedules the automatic checks.
    // Called once, as the last step of launching.
    void start();
    // Asks for a feed read on behalf of `reason`.
    void read(UpdateFlow::Reason reason);
    // The page's update action: "status", "check" or "install". The page receives the state at
    // least once after each action.
    void handle(std::string_view pageAction);

    const UpdateFlow& flow() const { return flow_; }
    // The running version from the main bundle, read anew at each use.
    std::optional<UpdateVersion> currentVersion() const;
    // Whether an archive download is under way.
    bool isDownloading() const { return static_cast<bool>(download_); }

private:
    explicit UpdateController(Ports ports);

    // Every change of the flow goes through here, so that the page sees each new state once.
    template <typename Change>
    decltype(auto) changeFlow(Change&& change) {
        const UpdateState before = flow_.state;
        if constexpr (std::is_void_v<std::invoke_result_t<Change, UpdateFlow&>>) {
            change(flow_);
            tellIfChanged(before);
        } else {
            auto result = change(flow_);
            tellIfChanged(before);
            return result;
        }
    }
    void tellIfChanged(const UpdateState& before);
    void tell();

    // Start.
    void reportLastResult();
    void becameActive();

    // Places, worked out anew at each use.
    std::filesystem::path support() const;
    Url feedURL();
    std::shared_ptr<Window> host() const;

    // Alerts.
    void inform(std::string_view title, std::string_view text);
    void ask(std::string_view title, std::string_view text, std::string_view yes, std::string_view no,
             std::function<void(bool yes)> completion);

    // The feed check.
    void evaluate(const Expected<HttpDataResponse, PlatformError>& result, const UpdateVersion& current);
    void answered(const std::optional<UpdateInfo>& info, const UpdateVersion& current,
                  const std::optional<std::string>& failure);

    // The offer and the download.
    void offer(const UpdateInfo& info, const UpdateVersion& current, bool asked);
    void startDownload(const UpdateInfo& info, bool quiet);
    void downloadFinished(const Expected<std::filesystem::path, PlatformError>& result, const UpdateInfo& info,
                          bool quiet, const std::shared_ptr<Alert>& progressAlert, bool sheetShown);
    void offerInstall(const UpdateInfo& info, const std::filesystem::path& file);
    void installFailed(const std::string& text, const std::optional<std::string>& tell);

    // The install request.
    void install(const UpdateInfo& info, const std::filesystem::path& file, bool quiet);
    void installAnswered(const std::shared_ptr<InstallRequest>& request, const std::optional<std::string>& text);

    void logLine(const std::string& line) { ports_.log->line(line); }

    Ports ports_;
    std::shared_ptr<UserDefaults> defaults_;
    UpdateFlow flow_;
    std::shared_ptr<Timer> firstTimer_;
    std::shared_ptr<Timer> dailyTimer_;
    std::unique_ptr<NotificationObservation> activation_;
    std::shared_ptr<Download> download_;
    // The request waiting for the updater service's answer; its connection lives with it.
    std::shared_ptr<InstallRequest> installRequest_;
    bool loggedOverride_ = false;
};

}  // namespace norv
