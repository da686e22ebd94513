// What the desktop adapters' tests share: GTK on the test's display, running the main loop
// until a condition holds (or a far deadline passes), and window screenshots.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace norv {

// The user's data, configuration and cache folders of the whole test program, in a temporary
// folder removed at exit. GLib reads them once, at their first use, so they are set before
// anything of GLib runs and never changed afterwards.
inline const std::filesystem::path& testDesktopHome() {
    struct Home {
        Home() {
            char pattern[] = "/tmp/norv-desktop-XXXXXX";
            root = ::mkdtemp(pattern);
            for (const char* folder : {"data/applications", "config", "cache"})
                std::filesystem::create_directories(root / folder);
            g_setenv("XDG_DATA_HOME", (root / "data").c_str(), TRUE);
            g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
            g_setenv("XDG_CACHE_HOME", (root / "cache").c_str(), TRUE);
        }
        ~Home() {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
        std::filesystem::path root;
    };
    static const Home home;
    return home.root;
}

// No session bus: the GTK applications of one test program stay local (a bus would be
// autolaunched for the display, and each application would claim names on it).
inline bool gtkReady() {
    static const bool ready = [] {
        testDesktopHome();
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
        g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bridge on the test display
        return gtk_init_check(nullptr, nullptr);
    }();
    return ready;
}

// Iterates the default context until `done` holds; false when 10 s pass first.
inline bool spinUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Lets pending layout and drawing finish.
inline void settle() {
    for (int round = 0; round < 20; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
}

// A key press delivered to the window as the display would deliver it.
inline bool pressKey(GtkWidget* window, guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    const bool handled = gtk_widget_event(window, event);
    gdk_event_free(event);
    return handled;
}

// Saves what the window shows as a PNG under the build's screenshot folder.
inline std::filesystem::path screenshot(GtkWidget* window, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(NORV_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto file = folder / (name + ".png");
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow) return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                   gdk_window_get_height(gdkWindow));
    if (!pixbuf) return {};
    gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return file;
}

// Saves a part of the screen, menus and other windows included.
inline void screenshotScreen(int x, int y, int width, int height, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(NORV_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (!pixbuf) return;
    gdk_pixbuf_save(pixbuf, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

}  // namespace norv
