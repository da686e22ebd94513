// Running the GLib main context in a test until something happened, with a limit so that a
// fault shows as a failure instead of a hang.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace norv::GtkTestLoop {

// GTK on the test's display, once; false without a display, where the window tests skip.
inline bool displayReady() {
    static const bool ready = [] {
        // No accessibility bridge: the test has no session bus to talk to it on.
        setenv("NO_AT_BRIDGE", "1", 1);
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

// Iterates the default main context until `done` holds; false when `limit` passed first.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the blocking iteration now and then, so that the limit is checked.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(tick);
    return reached;
}

// Lets pending work (layout, drawing, queued tasks) run for a moment.
inline void settle(std::chrono::milliseconds period = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + period;
    runUntil([end] { return std::chrono::steady_clock::now() >= end; }, period * 2);
}

}  // namespace norv::GtkTestLoop
