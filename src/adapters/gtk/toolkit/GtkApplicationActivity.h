// `Application` for the GTK program: the application is active while one of its windows is
// the desktop's active window, and each change from inactive to active is posted as the
// application-became-active notification. Terminating ends the main loop.
//
// Moving the focus between two windows of the application (the main window, the About panel, a
// dialog) is no change: one window loses the focus a moment before the other gains it, so the
// application counts as inactive only once no window of it has had the focus for
// `deactivationGrace`.
//
// Threading: main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;

namespace norv {

class GtkApplicationActivity final : public Application, public std::enable_shared_from_this<GtkApplicationActivity> {
public:
    static constexpr unsigned defaultDeactivationGraceMilliseconds = 200;

    // `onTerminate` ends the process's main loop.
    GtkApplicationActivity(std::shared_ptr<NotificationCenter> notificationCenter, std::function<void()> onTerminate,
                           unsigned deactivationGraceMilliseconds = defaultDeactivationGraceMilliseconds);
    ~GtkApplicationActivity() override;

    bool isActive() const override { return active_; }
    void terminate() override;

    // Follows a window's activity; the application is active while any followed window is.
    void follow(GtkWindow* window);
    // Follows every window that joins `application`, from now on.
    void followWindowsOf(GtkApplication* application);

    // For the signal handler and the grace timer.
    void windowActivityChanged();
    void graceEnded();

private:
    static bool anyWindowActive();

    std::shared_ptr<NotificationCenter> notificationCenter_;
    std::function<void()> onTerminate_;
    unsigned graceMilliseconds_;
    unsigned graceSource_ = 0;
    bool active_ = false;
};

}  // namespace norv
