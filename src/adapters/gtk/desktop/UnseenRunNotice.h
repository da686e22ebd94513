// Tells the user that NORV keeps running when the application's last window closes while the
// tunnel is up and no tray shows the application: without a tray item there is no other trace
// of the running program, nor of the connection. The desktop notification says how to bring
// the window back. A window closing as part of quitting tells nothing.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/UserNotifications.h"

namespace norv {

class UnseenRunNotice final : public std::enable_shared_from_this<UnseenRunNotice> {
public:
    static constexpr std::string_view identifier = "norv.keepsRunning";
    static constexpr std::string_view title = "NORV is still running";
    static constexpr std::string_view body =
        "The VPN stays connected. Start NORV again to bring its window back; quit it there to disconnect.";

    struct Conditions {
        std::function<bool()> tunnelUp;
        std::function<bool()> trayShown;
        std::function<bool()> quitting;
    };

    // Follows every window that joins `application`.
    static std::shared_ptr<UnseenRunNotice> create(GtkApplication* application, Conditions conditions,
                                                   std::shared_ptr<UserNotifications> notifications);
    ~UnseenRunNotice();
    UnseenRunNotice(const UnseenRunNotice&) = delete;
    UnseenRunNotice& operator=(const UnseenRunNotice&) = delete;

    // For the signal handlers.
    void follow(GtkWindow* window);
    void windowHidden();

private:
    UnseenRunNotice(GtkApplication* application, Conditions conditions, std::shared_ptr<UserNotifications> notifications);

    GtkApplication* application_;
    Conditions conditions_;
    std::shared_ptr<UserNotifications> notifications_;
};

}  // namespace norv
