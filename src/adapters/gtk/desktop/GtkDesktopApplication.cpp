/*
 * Ties a GtkApplication to the program: start-up, activation, opened URLs, the main menu, the
 * window list and the standard menu commands. GLib's signals enter through weak handlers set up on
 * creation; the first activation launches the delegate, and later ones count as a reopen. Menu
 * items become "app." actions that run either the item's own function or a standard command on the
 * active window. The menu model is shared by the menu bars put into the windows, and the section
 * listing the windows is refilled in place as windows come and go. The main menu has to be set
 * before windows are adopted, or they get no bar at that point.
 */
#include "adapters/gtk/desktop/GtkDesktopApplication.h"

#include <webkit2/webkit2.h>

#include <functional>

#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {
namespace {

using Weak = std::weak_ptr<GtkDesktopApplication>;
// The key under which a window remembers its menu bar; its presence marks the window as done.
constexpr const char* menuBarKey = "norv-menu-bar";
constexpr const char* focusWindowAction = "focusWindow";
constexpr guint redrawDelayMilliseconds = 100;
constexpr const char* preferDarkSetting = "gtk-application-prefer-dark-theme";

// The title stands in where an item has no action name: "performClose:" gives "performClose", and
// "Check for Updates" gives "Check-for-Updates". Items that come out with the same name share one
// action, the one added last.
std::string actionNameOf(const MenuItem& item) {
    std::string name = item.actionName.empty() ? item.title : item.actionName;
    if (!name.empty() && name.back() == ':') name.pop_back();
    // Action names allow letters, digits, "-" and "."; anything else becomes "-".
    for (char& c : name) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '.') c = '-';
    }
    return name;
}

// Writes the shortcut in GTK's accelerator syntax: command and shift with "n" give
// "<Primary><Shift>n". Command and control both map to the primary modifier, so they cannot be
// told apart here. An empty result means no shortcut.
std::string acceleratorOf(const MenuItem& item) {
    if (item.keyEquivalent.empty()) return {};
    std::string accel;
    const KeyModifiers& mask = item.keyEquivalentModifierMask;
    if (mask.command || mask.control) accel += "<Primary>";
    if (mask.option) accel += "<Alt>";
    if (mask.shift) accel += "<Shift>";
    accel += item.keyEquivalent;
    return accel;
}

// Emitting a signal that the type does not have makes GLib print a warning, so callers ask first.
bool hasSignal(GObject* object, const char* name) { return g_signal_lookup(name, G_OBJECT_TYPE(object)) != 0; }

}  // namespace

std::shared_ptr<GtkDesktopApplication> GtkDesktopApplication::create(const std::string& applicationId, bool unique,
                                                                     std::shared_ptr<GtkWindows> windows) {
    // HANDLES_OPEN makes GLib deliver URLs from the command line or another instance through
    // "open"; without it they would be refused.
    GtkApplication* application =
        gtk_application_new(applicationId.c_str(), GApplicationFlags((unique ? G_APPLICATION_DEFAULT_FLAGS
                                                                             : G_APPLICATION_NON_UNIQUE) |
                                                                    G_APPLICATION_HANDLES_OPEN));
    // No resources of ours lie under the identifier's path; without a base path GTK's start-up
    // neither looks for menus there nor loads the icon theme to add the path to it.
    g_application_set_resource_base_path(G_APPLICATION(application), nullptr);
    std::shared_ptr<GtkDesktopApplication> made(new GtkDesktopApplication(application, std::move(windows)));
    // Only the instance that owns the name starts up; a remote one must not be held.
    connectWeak(application, "startup", G_CALLBACK(+[](GApplication*, Weak* self) {
                    if (auto app = self->lock()) app->startedUp();
                }),
                Weak(made));
    connectWeak(application, "activate", G_CALLBACK(+[](GApplication*, Weak* self) {
                    if (auto app = self->lock()) app->activated();
                }),
                Weak(made));
    // GLib emits this in place of "activate" when there are files or URLs to open. The files are
    // borrowed, and each URI is copied before it is freed.
    connectWeak(application, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, Weak* self) {
                    auto app = self->lock();
                    if (!app) return;
                    std::vector<std::string> urls;
                    for (gint i = 0; i < count; ++i) {
                        gchar* uri = g_file_get_uri(files[i]);
                        if (uri) urls.emplace_back(uri);
                        g_free(uri);
                    }
                    app->opened(urls);
                }),
                Weak(made));
    auto changed = G_CALLBACK(+[](GtkApplication*, GtkWindow*, Weak* self) {
        if (auto app = self->lock()) app->windowsChanged();
    });
    connectWeak(application, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, Weak* self) {
                    auto app = self->lock();
                    if (!app) return;
                    app->windowsChanged();
                    // Connected as each window joins, because an unmapped window may leave its
                    // traces on the windows that it covered.
                    connectWeak(window, "unmap", G_CALLBACK(+[](GtkWidget*, Weak* self) {
                                    if (auto app = self->lock()) app->redrawWindowsSoon();
                                }),
                                Weak(app));
                }),
                Weak(made));
    connectWeak(application, "window-removed", changed, Weak(made));

    GSimpleAction* focus = g_simple_action_new(focusWindowAction, G_VARIANT_TYPE_UINT32);
    connectWeak(focus, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, Weak* self) {
                    auto app = self->lock();
                    if (!app || !parameter) return;
                    // The menu entry carries an index into `listed_`, not a pointer. The range
                    // check covers an activation whose index no longer matches a listed window.
                    const guint32 index = g_variant_get_uint32(parameter);
                    if (index < app->listed_.size()) gtk_window_present(app->listed_[index]);
                }),
                Weak(made));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(focus));
    g_object_unref(focus);
    return made;
}

GtkDesktopApplication::GtkDesktopApplication(GtkApplication* application, std::shared_ptr<GtkWindows> windows)
    : application_(application), windows_(std::move(windows)) {}

// The pending redraw goes first, and the hold is released only if start-up took it, as GLib
// expects holds and releases to balance.
GtkDesktopApplication::~GtkDesktopApplication() {
    if (redrawSource_) g_source_remove(redrawSource_);
    g_signal_handlers_disconnect_matched(application_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
    if (held_) g_application_release(G_APPLICATION(application_));
    if (menubar_) g_object_unref(menubar_);
    if (windowList_) g_object_unref(windowList_);
    g_object_unref(application_);
}

void GtkDesktopApplication::startedUp() {
    // The application lives on with its status item when its last window closes.
    if (held_) return;
    held_ = true;
    g_application_hold(G_APPLICATION(application_));
}

// To be called before `run`: false means that this process should carry on itself, either as the
// first instance or because registering failed. Registering already emits "startup" in the owning
// instance, so the hold is in place before the main loop runs.
bool GtkDesktopApplication::handOverToRunningInstance(int argc, char** argv) {
    GApplication* application = G_APPLICATION(application_);
    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        g_error_free(error);
        return false;
    }
    if (!g_application_get_is_remote(application)) return false;
    // A remote instance's run forwards the activation or the URLs and returns once they are sent.
    g_application_run(application, argc, argv);
    return true;
}

int GtkDesktopApplication::run(int argc, char** argv) {
    return g_application_run(G_APPLICATION(application_), argc, argv);
}

// Answers open modal dialogs as if they had been closed, then ends the main loop.
void GtkDesktopApplication::quit() {
    // A modal dialog runs a loop of its own, which would hold the quit until it is answered.
    std::vector<GtkDialog*> modal;
    // Collected first, since a response can close a dialog and change GTK's list while it is being
    // walked.
    for (GList* node = gtk_application_get_windows(application_); node; node = node->next) {
        if (GTK_IS_DIALOG(node->data) && gtk_window_get_modal(GTK_WINDOW(node->data))) modal.push_back(GTK_DIALOG(node->data));
    }
    for (GtkDialog* dialog : modal) gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
    g_application_quit(G_APPLICATION(application_));
}

void GtkDesktopApplication::opened(const std::vector<std::string>& urls) {
    // Started for a URL, the program still launches as it would for a plain start.
    if (!launched_) activated();
    if (!openHandler_) return;
    for (const auto& url : urls) openHandler_(url);
}

void GtkDesktopApplication::activated() {
    auto delegate = delegate_.lock();
    if (!launched_) {
        // Set before the delegate is called, so an activation that arrives during the launch
        // counts as a reopen and does not launch twice.
        launched_ = true;
        if (delegate) delegate->applicationDidFinishLaunching();
        return;
    }
    // Looked up before the delegate is told, so it learns whether a window was on screen at the
    // time of the request and not after its own response to it.
    GtkWindow* onScreen = nullptr;
    for (const auto& window : windows_->windows()) {
        GtkWindow* gtkWindow = GtkWindows::gtkWindowOf(*window);
        if (gtkWindow && isOnScreen(gtkWindow)) {
            onScreen = gtkWindow;
            break;
        }
    }
    if (delegate) delegate->applicationShouldHandleReopen(onScreen != nullptr);
    // Started again, the application comes forward, as a click on its launcher brings it.
    if (onScreen) gtk_window_present_with_time(onScreen, GDK_CURRENT_TIME);
}

// GTK still calls a minimised window visible, so the state of the underlying GDK window decides. A
// window that was never realized has none and is not on screen.
bool GtkDesktopApplication::isOnScreen(GtkWindow* window) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdkWindow) return false;
    return (gdk_window_get_state(gdkWindow) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
}

// The setting applies to the whole process. It is written only on a difference, which spares the
// windows a needless change of theme.
void GtkDesktopApplication::setAppearance(AppearanceName appearance) {
    GtkSettings* settings = gtk_settings_get_default();
    const gboolean dark = appearance == AppearanceName::darkAqua ? TRUE : FALSE;
    gboolean current = FALSE;
    g_object_get(settings, preferDarkSetting, &current, nullptr);
    if (current != dark) g_object_set(settings, preferDarkSetting, dark, nullptr);
}

// Changes the default of the property rather than a value, so it needs no settings object yet.
// Settings that already exist keep their value, so this belongs before GTK is initialised;
// afterwards `setAppearance` does the job.
void GtkDesktopApplication::presetAppearance(AppearanceName appearance) {
    auto* settingsClass = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_SETTINGS));
    // The settings take their starting values from the defaults of their properties.
    if (GParamSpec* spec = g_object_class_find_property(settingsClass, preferDarkSetting);
        spec && G_IS_PARAM_SPEC_BOOLEAN(spec)) {
        G_PARAM_SPEC_BOOLEAN(spec)->default_value = appearance == AppearanceName::darkAqua ? TRUE : FALSE;
    }
    g_type_class_unref(settingsClass);
}

// Builds the menu model afresh; top-level items without a submenu are left out. The window list is
// filled last, because `addItems` creates its section.
void GtkDesktopApplication::setMainMenu(const Menu& menu) {
    if (menubar_) g_object_unref(menubar_);
    menubar_ = g_menu_new();
    for (const MenuItem& top : menu.items) {
        if (!top.submenu) continue;
        GMenu* submenu = g_menu_new();
        addItems(submenu, *top.submenu, top.submenu->isWindowsMenu);
        g_menu_append_submenu(menubar_, top.title.c_str(), G_MENU_MODEL(submenu));
        // The menu bar model holds its own reference to the submenu.
        g_object_unref(submenu);
    }
    windowsChanged();
}

// Separators become borders between sections, since a GMenu has no separator items. An empty
// section is dropped, so leading, trailing and doubled separators leave no mark: separator, A,
// separator, separator, B gives the two sections A and B.
void GtkDesktopApplication::addItems(GMenu* menu, const Menu& source, bool windowsMenu) {
    GMenu* section = g_menu_new();
    auto closeSection = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        }
        g_object_unref(section);
        // Leaves a fresh section for what follows; the one made by the last call stays empty and
        // is released after the loop.
        section = g_menu_new();
    };
    for (const MenuItem& item : source.items) {
        if (item.isHidden) continue;
        if (item.isSeparator) {
            closeSection();
            continue;
        }
        const std::string name = actionNameOf(item);
        addAction(item, name);
        const std::string detailed = "app." + name;
        g_menu_append(section, item.title.c_str(), detailed.c_str());
        if (const std::string accel = acceleratorOf(item); !accel.empty()) {
            const char* accels[] = {accel.c_str(), nullptr};
            gtk_application_set_accels_for_action(application_, detailed.c_str(), accels);
        }
    }
    closeSection();
    g_object_unref(section);
    if (windowsMenu) {
        // The list stays a section of the menu while `windowsChanged` empties and refills it, and
        // open menu bars follow the model. Our reference is kept for that.
        if (windowList_) g_object_unref(windowList_);
        windowList_ = g_menu_new();
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(windowList_));
    }
}

void GtkDesktopApplication::addAction(const MenuItem& item, const std::string& name) {
    // Removing first drops an action of the same name from an earlier menu, along with its
    // handler.
    g_action_map_remove_action(G_ACTION_MAP(application_), name.c_str());
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    std::function<void()> run = item.action;
    if (!run) {
        // An item without a function of its own falls back to the standard command, with the name
        // as given, colon included. The weak pointer is needed because the application owns the
        // action and so must not be owned by it.
        run = [weak = weak_from_this(), standard = item.actionName] {
            if (auto self = weak.lock()) self->performStandard(standard);
        };
    }
    using Run = std::function<void()>;
    // The function object lives as long as the connection, whose destroy callback deletes it.
    g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, Run* run) { (*run)(); }),
                          new Run(std::move(run)), [](gpointer data, GClosure*) { delete static_cast<Run*>(data); },
                          GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    g_object_unref(action);
}

// Takes the full name with its prefix, such as "app.performClose". The array belongs to us, so its
// strings are copied and it is freed.
std::vector<std::string> GtkDesktopApplication::accelerators(const std::string& detailedAction) const {
    std::vector<std::string> found;
    gchar** accels = gtk_application_get_accels_for_action(application_, detailedAction.c_str());
    for (gchar** accel = accels; accel && *accel; ++accel) found.emplace_back(*accel);
    g_strfreev(accels);
    return found;
}

// Adopts the windows first, so that one made since the last call has its menu bar before it is
// presented. Only the first visible window comes forward.
void GtkDesktopApplication::activate(bool) {
    adoptWindows();
    for (const auto& window : windows_->windows()) {
        if (!window->isVisible()) continue;
        if (GtkWindow* gtkWindow = GtkWindows::gtkWindowOf(*window)) {
            gtk_window_present_with_time(gtkWindow, GDK_CURRENT_TIME);
            return;
        }
    }
}

void GtkDesktopApplication::adoptWindows() {
    for (const auto& window : windows_->windows()) {
        GtkWindow* gtkWindow = GtkWindows::gtkWindowOf(*window);
        if (!gtkWindow) continue;
        // Joining the application emits "window-added", which refreshes the window list. A window
        // that already belongs to an application is left there, yet still gets a menu bar.
        if (!gtk_window_get_application(gtkWindow)) gtk_window_set_application(gtkWindow, application_);
        showMenuBar(gtkWindow);
    }
}

GtkWidget* GtkDesktopApplication::menuBarOf(GtkWindow* window) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), menuBarKey));
}

void GtkDesktopApplication::showMenuBar(GtkWindow* window) {
    // Does nothing before the main menu is set or when the window has its bar, so repeated calls
    // are harmless.
    if (!menubar_ || menuBarOf(window)) return;
    GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(menubar_));
    // A closed menu can leave its traces on the windows beneath it, as an unmapped window can.
    connectWeak(bar, "deactivate", G_CALLBACK(+[](GtkMenuShell*, Weak* self) {
                    if (auto app = self->lock()) app->redrawWindowsSoon();
                }),
                weak_from_this());
    // A window that draws its own title bar holds the menus there, beside its buttons.
    if (GtkWidget* titlebar = gtk_window_get_titlebar(window); titlebar && GTK_IS_HEADER_BAR(titlebar)) {
        gtk_header_bar_pack_start(GTK_HEADER_BAR(titlebar), bar);
        gtk_widget_show(bar);
        g_object_set_data(G_OBJECT(window), menuBarKey, bar);
        return;
    }
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    // A window holds a single child, so the bar and the former content share a new box, with the
    // content taking the spare height.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    if (content) {
        // Removing the content drops the window's reference, which may be the last one; this one
        // keeps it alive until the box holds it.
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(window), content);
        gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
        g_object_unref(content);
    }
    gtk_widget_show(bar);
    gtk_widget_show(box);
    gtk_container_add(GTK_CONTAINER(window), box);
    g_object_set_data(G_OBJECT(window), menuBarKey, bar);
}

// Rebuilds the menu entries and `listed_` together, so that an entry's number is its window's
// place in the vector. With the titles "Main", none and "Notes", the untitled window is skipped
// and "Notes" gets 1, not 2.
void GtkDesktopApplication::windowsChanged() {
    if (!windowList_) return;
    g_menu_remove_all(windowList_);
    listed_.clear();
    for (GList* node = gtk_application_get_windows(application_); node; node = node->next) {
        GtkWindow* window = GTK_WINDOW(node->data);
        const char* title = gtk_window_get_title(window);
        if (!title || !*title) continue;
        // Panels, dialogs and alerts belong to the application but are not listed.
        if (gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_NORMAL) continue;
        GMenuItem* entry = g_menu_item_new(title, nullptr);
        // The number must be read before the window is added below, while the size of the vector
        // is still the new entry's index.
        g_menu_item_set_action_and_target_value(entry, (std::string("app.") + focusWindowAction).c_str(),
                                                g_variant_new_uint32(static_cast<guint32>(listed_.size())));
        g_menu_append_item(windowList_, entry);
        g_object_unref(entry);
        listed_.push_back(window);
    }
}

// Without a compositor, windows do not keep their covered parts, and what lay over them can stay
// visible. A pending timer takes in further calls, so a burst of closing menus leads to one
// redraw.
void GtkDesktopApplication::redrawWindowsSoon() {
    if (redrawSource_ || gdk_screen_is_composited(gdk_screen_get_default())) return;
    // Shortly after: the desktop's request to draw what was covered comes first.
    redrawSource_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, redrawDelayMilliseconds,
        [](gpointer data) -> gboolean {
            if (auto app = static_cast<Weak*>(data)->lock()) {
                // Cleared because returning G_SOURCE_REMOVE ends the source; otherwise later
                // requests would be ignored and the destructor would remove a source that is gone.
                app->redrawSource_ = 0;
                for (GList* node = gtk_application_get_windows(app->application_); node; node = node->next) {
                    if (gtk_widget_get_mapped(GTK_WIDGET(node->data))) gtk_widget_queue_draw(GTK_WIDGET(node->data));
                }
            }
            return G_SOURCE_REMOVE;
        },
        new Weak(weak_from_this()), [](gpointer data) { delete static_cast<Weak*>(data); });
}

GtkWindow* GtkDesktopApplication::activeWindow() const { return gtk_application_get_active_window(application_); }

// Carries out a command by its name, colon included. Commands for the whole application come
// first, then those for the active window, then the editing commands for the focused widget; a
// name that fits none does nothing.
void GtkDesktopApplication::performStandard(const std::string& actionName) {
    GtkWindow* window = activeWindow();
    // Handled before the check for an active window, since there may be none once the windows are
    // minimised.
    if (actionName == "hide:" || actionName == "unhideAllApplications:") {
        for (GList* node = gtk_application_get_windows(application_); node; node = node->next) {
            GtkWindow* each = GTK_WINDOW(node->data);
            if (!gtk_widget_get_visible(GTK_WIDGET(each))) continue;
            if (actionName == "hide:") {
                gtk_window_iconify(each);
            } else {
                gtk_window_deiconify(each);
                gtk_window_present(each);
            }
        }
        return;
    }
    if (!window) return;
    if (actionName == "performClose:") {
        gtk_window_close(window);
        return;
    }
    if (actionName == "performMiniaturize:") {
        gtk_window_iconify(window);
        return;
    }
    if (actionName == "performZoom:") {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        return;
    }
    GtkWidget* focus = gtk_window_get_focus(window);
    if (!focus) return;
    // A web view does its editing in the page and takes named commands, not the clipboard signals
    // of GTK's own text widgets. The return keeps unknown names from going on to those.
    if (WEBKIT_IS_WEB_VIEW(focus)) {
        const char* command = nullptr;
        if (actionName == "cut:") command = WEBKIT_EDITING_COMMAND_CUT;
        if (actionName == "copy:") command = WEBKIT_EDITING_COMMAND_COPY;
        if (actionName == "paste:") command = WEBKIT_EDITING_COMMAND_PASTE;
        if (actionName == "selectAll:") command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
        if (actionName == "undo:") command = WEBKIT_EDITING_COMMAND_UNDO;
        if (actionName == "redo:") command = WEBKIT_EDITING_COMMAND_REDO;
        if (command) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
        return;
    }
    GObject* object = G_OBJECT(focus);
    // Undo and redo are handled only for web views; here they leave `signal` null and fall
    // through.
    const char* signal = nullptr;
    if (actionName == "cut:") signal = "cut-clipboard";
    if (actionName == "copy:") signal = "copy-clipboard";
    if (actionName == "paste:") signal = "paste-clipboard";
    if (signal && hasSignal(object, signal)) {
        g_signal_emit_by_name(object, signal);
        return;
    }
    if (actionName == "selectAll:") {
        // Entries select through the editable interface, where -1 stands for the end of the text.
        // Text views are not editables in that sense and have a "select-all" signal, whose TRUE
        // means select rather than unselect.
        if (GTK_IS_EDITABLE(focus)) {
            gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
        } else if (hasSignal(object, "select-all")) {
            g_signal_emit_by_name(object, "select-all", TRUE);
        }
    }
}

}  // namespace norv
