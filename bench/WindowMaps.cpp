/*
 * Records when windows are mapped on a display and lets callers wait for a process's first one.
 * The watcher thread takes the map events, looks up the owner and appends to a list guarded by the
 * mutex. Once that thread runs, it alone talks to the display until the destructor has joined it;
 * waiting callers touch only the list.
 */
#include "WindowMaps.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace norv::bench {
namespace {

// A window gone before its owner is read answers BadWindow; Xlib's own handler would end the
// program for it.
int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

WindowMaps::WindowMaps(const std::string& display) {
    // Xlib keeps one error handler for the whole process, so this applies to its other displays
    // too.
    XSetErrorHandler(ignoreError);
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open the display " + display);
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        XCloseDisplay(display_);
        throw std::runtime_error("no pipe");
    }
    pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
    // Without a window manager every top-level window is a child of the root.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
    thread_ = std::thread([this] { watch(); });
}

WindowMaps::~WindowMaps() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    XCloseDisplay(display_);
}

void WindowMaps::watch() {
    for (;;) {
        // Xlib's own queue is emptied before the poll: the property request in processOf may have
        // pulled further events off the socket, and poll would not report those.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            const Clock::time_point at = Clock::now();
            // Override-redirect windows, such as menus and tooltips, do not count as a program's
            // window.
            if (event.type != MapNotify || event.xmap.override_redirect) continue;
            const pid_t process = processOf(event.xmap.window);
            std::lock_guard lock(mutex_);
            mapped_.push_back({at, process});
            changed_.notify_all();
        }
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

pid_t WindowMaps::processOf(unsigned long window) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    // Stays 0 when the window is gone or does not name its process.
    pid_t process = 0;
    if (XGetWindowProperty(display_, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr && format == 32 && items == 1) {
        // Xlib hands over 32-bit items as longs, 8 bytes each on 64-bit Linux, so the value is
        // read as one.
        process = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value));
    }
    if (value != nullptr) XFree(value);
    return process;
}

std::optional<WindowMaps::Clock::time_point> WindowMaps::waitForWindowOf(pid_t process,
                                                                         std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    const auto found = [&] {
        return std::find_if(mapped_.begin(), mapped_.end(), [&](const Mapped& m) { return m.process == process; });
    };
    // The condition is tested before waiting, so a window already mapped is returned at once.
    if (!changed_.wait_for(lock, limit, [&] { return found() != mapped_.end(); })) return std::nullopt;
    return found()->at;
}

}  // namespace norv::bench
