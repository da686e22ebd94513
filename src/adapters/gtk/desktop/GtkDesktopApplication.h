// The application object on GTK: one GtkApplication per user session (a second start of the
// program hands its activation to the running one, which answers it as a reopen), the whole
// application's light or dark look, the menu bar with its accelerators, and activation.
//
// - The first activation is the end of launching; every later one (a second start) asks the
//   delegate to handle a reopen with whether a window of ours is on screen: a minimised or
//   hidden window is not. A window that is on screen comes to the front, as the desktop brings
//   an application forward that is started again.
// - Only the instance that owns the name holds the application while no window is open; a
//   second start hands its activation (or its URLs) over and ends at once.
// - The menu bar is a GMenu whose items are application actions ("app." + the selector's name
//   without its colon); key equivalents become accelerators with Ctrl for the command key, Alt
//   for option, Shift for shift and Ctrl for control. Each window made by `GtkWindows` shows the
//   menu bar once it has joined the application (at activation): in its header bar beside the
//   window's buttons when it draws its own title bar, else above its content, under the
//   desktop's title bar; never a strip of its own under an empty one.
// - Items without an action of their own are the standard commands: they go to the focused
//   widget of the active window (cut, copy, paste, select all, undo and redo in text fields and
//   web views) or to the active window itself (close, minimise, zoom); hiding minimises every
//   window and "Show All" presents them again. Hiding other applications has no counterpart on
//   Linux desktops and does nothing.
// - The windows menu lists the application's titled windows in a section of its own; choosing
//   one presents it.
//
// - A start with URLs (the desktop's handler of a URL scheme of ours) hands each URL to the
//   open handler, in the running instance; a first start launches before it does.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ApplicationControls.h"
#include "platform/ApplicationDelegate.h"

namespace norv {

class GtkWindows;

class GtkDesktopApplication final : public ApplicationControls,
                                    public std::enable_shared_from_this<GtkDesktopApplication> {
public:
    // `applicationId` names the instance on the session bus; `unique` false lets several run
    // side by side (tests).
    static std::shared_ptr<GtkDesktopApplication> create(const std::string& applicationId, bool unique,
                                                         std::shared_ptr<GtkWindows> windows);
    ~GtkDesktopApplication() override;
    GtkDesktopApplication(const GtkDesktopApplication&) = delete;
    GtkDesktopApplication& operator=(const GtkDesktopApplication&) = delete;

    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    void setOpenHandler(std::function<void(const std::string& url)> handler) { openHandler_ = std::move(handler); }
    // Registers the application on the session bus. When another instance owns its name, hands
    // this start (an activation, or the URLs among `argv`) over to it and answers true: the
    // caller then ends with status 0, having built nothing else. False for the first instance,
    // and when there is no session bus (the program then runs on its own).
    bool handOverToRunningInstance(int argc, char** argv);
    // Runs the main loop until `quit`; the first activation finishes launching.
    int run(int argc, char** argv);
    void quit();
    GtkApplication* gtkApplication() const { return application_; }

    // Sets the dark preference, and only when it changes: GTK parses its whole theme again on
    // every set of it.
    void setAppearance(AppearanceName appearance) override;
    // Makes `appearance` the toolkit's starting one, before its settings exist, so that their
    // first theme parse is of that variant and a `setAppearance` of the same at launch costs
    // nothing. No effect once the settings exist.
    static void presetAppearance(AppearanceName appearance);
    void setMainMenu(const Menu& menu) override;
    void activate(bool ignoringOtherApps) override;

    // The menu bar as installed; the accelerators of an action ("app.quitFully").
    GMenuModel* menubar() const { return G_MENU_MODEL(menubar_); }
    std::vector<std::string> accelerators(const std::string& detailedAction) const;
    // The menu bar widget shown in `window`, none when it shows none.
    static GtkWidget* menuBarOf(GtkWindow* window);
    // Whether the window is shown on screen: shown, and neither minimised nor withdrawn.
    static bool isOnScreen(GtkWindow* window);

    // For the signal handlers.
    void activated();
    void opened(const std::vector<std::string>& urls);
    void windowsChanged();
    void startedUp();
    // Where no compositor keeps the windows' pictures, the desktop asks a window to draw again
    // what a closed menu, panel or dialog covered, and the web view draws there only its next
    // frame: every window of the application is drawn anew shortly after one of those closes.
    void redrawWindowsSoon();

private:
    GtkDesktopApplication(GtkApplication* application, std::shared_ptr<GtkWindows> windows);
    void addItems(GMenu* menu, const Menu& source, bool windowsMenu);
    void addAction(const MenuItem& item, const std::string& name);
    void adoptWindows();
    void showMenuBar(GtkWindow* window);
    void performStandard(const std::string& actionName);
    GtkWindow* activeWindow() const;

    GtkApplication* application_;
    std::shared_ptr<GtkWindows> windows_;
    std::weak_ptr<ApplicationDelegate> delegate_;
    std::function<void(const std::string& url)> openHandler_;
    GMenu* menubar_ = nullptr;
    GMenu* windowList_ = nullptr;
    std::vector<GtkWindow*> listed_;
    bool launched_ = false;
    bool held_ = false;
    unsigned redrawSource_ = 0;
};

}  // namespace norv
