// A minimal WebKitGTK host of one page, for the window-start benchmark only: a GTK window with
// a web view, the "native" and "log" script message handlers registered the plain way, and the
// few answers the benchmark page needs. It prints "ready" when the page says ready and the
// page's log texts as they come, one line each.
//
//   bench_raw_webkit_host <url>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* liveActivity =
    "window.norv?.onLiveActivity?.({\"enabled\":false,\"available\":false,\"reason\":\"macOS\"});";

void evaluate(WebKitWebView* view, const char* script) {
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void nativeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    JSCValue* name = jsc_value_is_object(value) ? jsc_value_object_get_property(value, "name") : nullptr;
    gchar* text = name && jsc_value_is_string(name) ? jsc_value_to_string(name) : nullptr;
    if (text && std::strcmp(text, "ready") == 0) {
        std::printf("ready\n");
        evaluate(WEBKIT_WEB_VIEW(view), liveActivity);
    } else if (text && std::strcmp(text, "activity") == 0) {
        evaluate(WEBKIT_WEB_VIEW(view), liveActivity);
    }
    g_free(text);
    if (name) g_object_unref(name);
}

void logMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <url>\n", argv[0]);
        return 2;
    }
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_signal_connect(manager, "script-message-received::native", G_CALLBACK(nativeMessage), view);
    g_signal_connect(manager, "script-message-received::log", G_CALLBACK(logMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "native");
    webkit_user_content_manager_register_script_message_handler(manager, "log");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_main();
    return 0;
}
