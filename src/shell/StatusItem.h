// The application's item in the status bar, kept for as long as the application runs: the VPN
// state as the button's dimming and tool tip, and a small menu to open the main window,
// disconnect and quit. It knows nothing of the window or the VPN manager; the application
// delegate sets the three callbacks and calls `show` on every change the VPN manager reports.
//
// Threading: main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/DrawnImage.h"
#include "platform/Menu.h"
#include "platform/StatusBar.h"
#include "tunnel/VPNManager.h"

namespace norv {

class StatusItem final : public StatusBarMenuDelegate,
                         public std::enable_shared_from_this<StatusItem> {
public:
    static constexpr std::string_view openTitle = "Open NORV";
    static constexpr std::string_view disconnectTitle = "Disconnect";
    static constexpr std::string_view quitTitle = "Quit NORV";
    static constexpr std::string_view openAction = "openTapped";
    static constexpr std::string_view disconnectAction = "disconnectTapped";
    static constexpr std::string_view quitAction = "quitTapped";

    // The mark's outline in its design space, 18.73 wide and 19 high, y pointing down.
    static constexpr double designWidth = 18.73;
    static constexpr double designHeight = 19;
    static constexpr double markScale = 14.0 / 19.0;
    static const std::array<Point, 11>& markOutline();
    // The 18 x 18 template image of the mark, made once and shared.
    static const DrawnImage& mark();
    // Draws the mark scaled by 14/19 and centred in `rect`.
    static bool drawMark(Rect rect, PathCanvas& canvas);

    // Creates the item in the status bar and its menu, and shows the state disconnected.
    static std::shared_ptr<StatusItem> create(StatusBar& statusBar);

    std::function<void()> onOpen;
    std::function<void()> onDisconnect;
    std::function<void()> onQuit;

    void show(VPNManager::State state);

    // StatusBarMenuDelegate: the menu takes the menu bar's light or dark look.
    void menuWillOpen() override;

    void openTapped();
    void disconnectTapped();
    void quitTapped();

    // The menu as last handed to the item.
    const Menu& menu() const { return menu_; }

private:
    explicit StatusItem(std::shared_ptr<StatusBarItem> item) : item_(std::move(item)) {}
    void installMenu();

    std::shared_ptr<StatusBarItem> item_;
    Menu menu_;
    bool disconnectHidden_ = true;
};

}  // namespace norv
