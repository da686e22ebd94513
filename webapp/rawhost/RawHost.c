// A bare WebKitGTK window on one page: the yardstick that NORV's start and memory are measured
// against. It registers the page's two script message handlers and prints "[bridge] page ready"
// at the page's first "ready", the line the run command waits for, and nothing else.
//
//   norv-rawhost URL
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean said_ready = FALSE;

static void on_native(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)data;
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (said_ready || !jsc_value_is_object(message)) return;
    JSCValue* name = jsc_value_object_get_property(message, "name");
    char* text = jsc_value_is_string(name) ? jsc_value_to_string(name) : NULL;
    if (text && strcmp(text, "ready") == 0) {
        said_ready = TRUE;
        g_print("[bridge] page ready\n");
    }
    g_free(text);
    g_object_unref(name);
}

static void on_log(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: norv-rawhost URL\n");
        return 2;
    }
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::native", G_CALLBACK(on_native), NULL);
    g_signal_connect(manager, "script-message-received::log", G_CALLBACK(on_log), NULL);
    webkit_user_content_manager_register_script_message_handler(manager, "native");
    webkit_user_content_manager_register_script_message_handler(manager, "log");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "NORV");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
