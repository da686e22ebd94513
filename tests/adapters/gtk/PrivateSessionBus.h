// A private session bus for one test program: a dbus-daemon started for it, made the process's
// session bus by the environment before anything connects, and ended with the object.
#pragma once

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace norv {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                         const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_, nullptr, &out,
                                      nullptr, &error)) {
            g_error_free(error);
            return;
        }
        std::string line;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        close(out);
        address_ = line;
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            g_spawn_close_pid(pid_);
        }
    }
    const std::string& address() const { return address_; }

private:
    GPid pid_ = 0;
    std::string address_;
};

}  // namespace norv
