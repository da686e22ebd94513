/*
 * Keeps a status bar button and its menu in step with the VPN state, and draws the button's image
 * from an outline. `create` sets the image, installs the menu and shows the disconnected state;
 * later calls to `show` update the button and rebuild the menu only when the visibility of the
 * disconnect item has to change. Menu choices reach the outside through the `...Tapped` methods
 * and their callbacks.
 */
#include "shell/StatusItem.h"

#include <string>

namespace norv {
namespace {

// `tapped` is a member function pointer, so one helper serves all three commands. The item holds
// its target weakly because the target itself stores the menu, and a strong pointer would form a
// cycle.
MenuItem menuItem(std::string_view title, std::string_view action, std::weak_ptr<StatusItem> target,
                  void (StatusItem::*tapped)()) {
    MenuItem item;
    item.title = title;
    item.actionName = action;
    item.keyEquivalent = "";
    item.action = [target = std::move(target), tapped] {
        if (auto strong = target.lock()) ((*strong).*tapped)();
    };
    return item;
}

}  // namespace

const std::array<Point, 11>& StatusItem::markOutline() {
    // A slanted "N" with a bevelled upper right corner; it touches all four sides of the design
    // space, so scaling and centring place it exactly.
    static const std::array<Point, 11> outline{{
        {0, 0}, {4.6, 0}, {14.13, 11.8}, {14.13, 0}, {17.2, 0}, {18.73, 1.53},
        {18.73, 19}, {14.13, 19}, {4.6, 7.2}, {4.6, 19}, {0, 19},
    }};
    return outline;
}

// The scale is fixed and `rect` affects only the position. In an 18 by 18 rectangle the mark is
// about 13.80 wide and 14 high, so dx is about 2.10 and dy is 2; the design point {18.73, 19}
// lands near {15.90, 16}.
bool StatusItem::drawMark(Rect rect, PathCanvas& canvas) {
    const double width = designWidth * markScale;
    const double height = designHeight * markScale;
    const double dx = rect.origin.x + (rect.size.width - width) / 2;
    const double dy = rect.origin.y + (rect.size.height - height) / 2;
    bool first = true;
    for (const Point& point : markOutline()) {
        const Point placed{point.x * markScale + dx, point.y * markScale + dy};
        if (first) {
            canvas.moveTo(placed);
            first = false;
        } else {
            canvas.lineTo(placed);
        }
    }
    // Adds the last edge, from {0, 19} back to {0, 0}, which the outline does not list.
    canvas.closePath();
    canvas.fill(FillColor::black);
    return true;
}

const DrawnImage& StatusItem::mark() {
    static const DrawnImage image{18, 18, true, "NORV", &StatusItem::drawMark};
    return image;
}

std::shared_ptr<StatusItem> StatusItem::create(StatusBar& statusBar) {
    std::shared_ptr<StatusItem> made(new StatusItem(statusBar.makeSquareItem()));
    if (auto button = made->item_->button()) {
        button->setImage(mark());
    }
    // Needs the shared pointer made above, because the menu's actions and delegate come from
    // `weak_from_this`.
    made->installMenu();
    made->show(VPNManager::State::disconnected);
    return made;
}

void StatusItem::installMenu() {
    const std::weak_ptr<StatusItem> self = weak_from_this();
    MenuItem disconnect = menuItem(disconnectTitle, disconnectAction, self, &StatusItem::disconnectTapped);
    disconnect.isHidden = disconnectHidden_;
    menu_ = Menu{"",
                 {menuItem(openTitle, openAction, self, &StatusItem::openTapped), disconnect, MenuItem::separator(),
                  menuItem(quitTitle, quitAction, self, &StatusItem::quitTapped)},
                 false};
    item_->setMenu(menu_, weak_from_this());
}

void StatusItem::show(VPNManager::State state) {
    const bool connected = state == VPNManager::State::connected;
    // This text stands for every state other than connected and connecting.
    std::string_view toolTip = "NORV: Not connected";
    if (connected) {
        toolTip = "NORV: Connected";
    } else if (state == VPNManager::State::connecting) {
        toolTip = "NORV: Connecting";
    }
    if (auto button = item_->button()) {
        button->setAppearsDisabled(!connected);
        button->setToolTip(toolTip);
        button->setAccessibilityLabel(button->toolTip());
    }
    // Equality means the menu is out of date: hidden while connected, or visible while not. Going
    // from disconnected to connecting compares true with false, so the menu is left alone;
    // reaching connected compares true with true and rebuilds it.
    if (disconnectHidden_ == connected) {
        disconnectHidden_ = !connected;
        installMenu();
    }
}

// The look is read at each opening because the menu bar's appearance can change in between.
// Without a button, an empty value is passed on.
void StatusItem::menuWillOpen() {
    std::optional<AppearanceName> appearance;
    if (auto button = item_->button()) {
        appearance = button->effectiveAppearanceBestMatch({AppearanceName::aqua, AppearanceName::darkAqua});
    }
    item_->setMenuAppearance(appearance);
}

void StatusItem::openTapped() {
    if (onOpen) onOpen();
}

void StatusItem::disconnectTapped() {
    if (onDisconnect) onDisconnect();
}

void StatusItem::quitTapped() {
    if (onQuit) onQuit();
}

}  // namespace norv
