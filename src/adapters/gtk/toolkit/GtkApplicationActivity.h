// `Application` for the GTK program: the application is active while one of its windows is
// the desktop's active window, and each change from inactive to active is posted as the
// application-became-active notification. Terminating ends the main loop.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"

typedef struct _GtkWindow GtkWindow;

namespace norv {

class GtkApplicationActivity final : public Application, public std::enable_shared_from_this<GtkApplicationActivity> {
public:
    // `onTerminate` ends the process's main loop.
    GtkApplicationActivity(std::shared_ptr<NotificationCenter> notificationCenter, std::function<void()> onTerminate);

    bool isActive() const override { return active_; }
    void terminate() override;

    // Follows a window's activity; the application is active while any followed window is.
    void follow(GtkWindow* window);

    // For the signal handler.
    void windowActivityChanged();

private:
    std::shared_ptr<NotificationCenter> notificationCenter_;
    std::function<void()> onTerminate_;
    bool active_ = false;
};

}  // namespace norv
