// A start of a program on the GTK application object, as the NORV program starts: it registers
// under the identifier given as its first argument and, when an instance runs there already,
// hands its start over and ends with status 0. It exits 3 when it finds itself first.
#include <gtk/gtk.h>

#include <memory>

#include "adapters/gtk/desktop/GtkDesktopApplication.h"
#include "adapters/gtk/toolkit/GtkWindows.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gtk_init_check(&argc, &argv);
    auto windows = std::make_shared<norv::GtkWindows>(nullptr);
    auto application = norv::GtkDesktopApplication::create(argv[1], true, windows);
    char* forwarded[] = {argv[0], nullptr};
    return application->handOverToRunningInstance(1, forwarded) ? 0 : 3;
}
