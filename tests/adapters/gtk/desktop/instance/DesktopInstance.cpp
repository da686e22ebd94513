// A program on the GTK application object, started as the NORV program starts: it registers
// under the identifier given as its first argument and, when an instance runs there already,
// hands its start over and ends with status 0 (it exits 3 when it finds itself first).
//
// With "--first" it is the running instance: launching shows one window that outlives its
// closing, and a reopen without a window on screen shows it again, as the application delegate
// does. It writes "window <X id>" once the window is up and "reopen <0|1>" (whether a window was
// on screen) for each later start, and closes the window when a line "close" arrives on its
// standard input.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/toolkit/GtkWindows.h"

namespace {

using namespace norv;

class ReopeningDelegate final : public ApplicationDelegate {
public:
    explicit ReopeningDelegate(std::shared_ptr<GtkWindows> windows) : windows_(std::move(windows)) {}
    void applicationDidFinishLaunching() override {
        window = windows_->makeWindow({{0, 0}, {320, 200}}, {true, true, true, true}, WindowBacking::buffered, false);
        window->setTitle("Instance");
        window->setReleasedWhenClosed(false);
        window->makeKeyAndOrderFront();
        GtkWidget* widget = GTK_WIDGET(GtkWindows::gtkWindowOf(*window));
        g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget* shown, GdkEvent*, gpointer) -> gboolean {
                             static bool told = false;
                             if (!told) {
                                 told = true;
                                 std::printf("window %lu\n", GDK_WINDOW_XID(gtk_widget_get_window(shown)));
                             }
                             return FALSE;
                         }),
                         nullptr);
    }
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        std::printf("reopen %d\n", hasVisibleWindows ? 1 : 0);
        if (!hasVisibleWindows) window->makeKeyAndOrderFront();
        return true;
    }
    bool applicationSupportsSecureRestorableState() override { return true; }

    std::shared_ptr<norv::Window> window;

private:
    std::shared_ptr<GtkWindows> windows_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool first = argc > 2 && std::strcmp(argv[2], "--first") == 0;
    if (!gtk_init_check(&argc, &argv) && first) return 4;
    auto windows = std::make_shared<GtkWindows>(nullptr);
    auto application = GtkDesktopApplication::create(argv[1], true, windows);
    char* forwarded[] = {argv[0], nullptr};
    if (application->handOverToRunningInstance(1, forwarded)) return 0;
    if (!first) return 3;

    static auto delegate = std::make_shared<ReopeningDelegate>(windows);
    application->setDelegate(delegate);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), +[](GIOChannel* channel, GIOCondition, gpointer) -> gboolean {
        gchar* line = nullptr;
        if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
            g_application_quit(g_application_get_default());
            return G_SOURCE_REMOVE;
        }
        if (g_str_has_prefix(line, "close") && delegate->window) delegate->window->close();
        g_free(line);
        return G_SOURCE_CONTINUE;
    }, nullptr);
    return application->run(1, forwarded);
}
