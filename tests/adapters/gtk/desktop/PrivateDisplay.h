// A virtual X display of the test's own, for a test that depends on which window has the
// keyboard focus: on the display that the test run shares, tests running side by side take the
// focus from each other. Made only while GTK has not opened a display yet in this process (each
// test runs in a process of its own under ctest); otherwise the shared display stays.
#pragma once

#include <glib.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace norv {

class PrivateDisplay {
public:
    PrivateDisplay() {
        if (gdk_display_get_default()) return;
        gchar* xvfb = g_find_program_in_path("Xvfb");
        if (!xvfb) return;
        gchar* argv[] = {xvfb, const_cast<gchar*>("-displayfd"), const_cast<gchar*>("1"), const_cast<gchar*>("-screen"),
                         const_cast<gchar*>("0"), const_cast<gchar*>("1280x1024x24"), const_cast<gchar*>("-nolisten"),
                         const_cast<gchar*>("tcp"), nullptr};
        gint out = -1;
        const bool started = g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                                                      &pid_, nullptr, &out, nullptr, nullptr);
        g_free(xvfb);
        if (!started) return;
        std::string number;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') number += c;
        close(out);
        if (number.empty()) return;
        g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            g_spawn_close_pid(pid_);
        }
    }

private:
    GPid pid_ = 0;
};

// The one private display of the test program, made on first use.
inline void usePrivateDisplay() { static const PrivateDisplay display; }

}  // namespace norv
