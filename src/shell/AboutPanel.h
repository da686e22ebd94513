// The application's About window: icon, product name, version and build, the date of the
// installed program, and the "Help" and "Get support" buttons that start the support flow.
// Unlike the rest of the application, which is forced dark, the panel follows the desktop's
// light or dark setting.
//
// The support flow prefers the user's own mail program: the compose-e-mail service when the
// mailto handler is a real mail application, else the system mail application with a mailto
// URL, else an in-app form posted to "/api/support" of the current environment.
//
// Threading: main thread only. The two completions that arrive elsewhere (the mail
// application's open and the POST) write their log line and hand over to the main queue,
// holding the panel weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Url.h"
#include "platform/AboutWindow.h"
#include "platform/Bundle.h"
#include "platform/HttpSessionFactory.h"
#include "platform/InterfaceTheme.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/SharingServices.h"
#include "platform/SupportDialogs.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

namespace norv {

class AboutPanel final : public std::enable_shared_from_this<AboutPanel> {
public:
    static constexpr std::string_view emailKey = "norv.support.email";
    static constexpr std::string_view installIdKey = "norv.support.installId";
    static constexpr std::string_view mailBundleIdentifier = "com.apple.mail";

    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Log> log;
        std::shared_ptr<Bundle> mainBundle;
        std::shared_ptr<UserDefaults> standardDefaults;
        std::shared_ptr<SystemInfo> systemInfo;
        std::shared_ptr<InterfaceTheme> interfaceTheme;
        std::shared_ptr<AboutWindowFactory> windows;
        std::shared_ptr<SupportDialogs> dialogs;
        std::shared_ptr<SharingServices> sharingServices;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<HttpSessionFactory> http;
        // The user's locale and time zone for the date line (ICU identifiers); empty: the
        // process defaults.
        std::string localeIdentifier;
        std::string timeZoneIdentifier;
    };

    // Builds the whole panel (not shown) and subscribes to theme changes.
    static std::shared_ptr<AboutPanel> create(Ports ports);
    AboutPanel(const AboutPanel&) = delete;
    AboutPanel& operator=(const AboutPanel&) = delete;

    const std::string& version() const { return version_; }
    const std::string& build() const { return build_; }
    const std::string& draft() const { return draft_; }
    const AboutWindowContent& content() const { return content_; }
    const std::shared_ptr<AboutWindow>& window() const { return window_; }

    // Dark when "AppleInterfaceStyle" reads exactly "Dark", else light.
    void followSystemAppearance();
    // Esc closes the panel; it is kept for the next showing.
    void cancelOperation();
    void writeForHelp();
    void writeForSupport();

    // The support flow.
    void write(std::string_view topic, std::string_view title);
    std::string app() const;
    std::string macOS() const;
    static std::optional<Url> mailto(std::string_view subject, std::string_view body);
    bool mailLinksOpenAMailApp() const;
    void askForMessage(std::string_view topic, std::string_view title);
    static bool looksLikeEmail(std::string_view text);
    void post(const std::string& message, const std::string& email, const std::string& topic);
    void report(std::optional<int> status);
    static std::string installId(UserDefaults& standardDefaults);

    // The date line's text for a date, in the given locale and time zone (empty: defaults):
    // year, abbreviated month, day, hour (with AM/PM where the locale uses it) and minute.
    static std::optional<std::string> formatProgramDate(double secondsSince1970, const std::string& localeIdentifier,
                                                        const std::string& timeZoneIdentifier);

private:
    explicit AboutPanel(Ports ports);
    void build();
    std::optional<std::string> programDateLine() const;
    AppearanceName currentAppearance() const;

    Ports ports_;
    std::string version_;
    std::string build_;
    std::string draft_;
    AboutWindowContent content_;
    std::shared_ptr<AboutWindow> window_;
    std::unique_ptr<NotificationObservation> themeObservation_;
};

}  // namespace norv
