// A window of ours that is not the main window (a panel, a dialog, an alert) joins the process's
// GtkApplication, as every window of an application belongs to it: the application's
// accelerators work while it has the focus, its activity counts for the application's, and it
// keeps the application alive while it is open. Without an application (a test of the window
// alone) nothing changes.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

namespace norv {

inline void joinApplication(GtkWindow* window) {
    GApplication* application = g_application_get_default();
    if (!window || !GTK_IS_APPLICATION(application) || gtk_window_get_application(window)) return;
    // Only a registered application takes windows.
    if (!g_application_get_is_registered(application)) return;
    gtk_window_set_application(window, GTK_APPLICATION(application));
}

}  // namespace norv
