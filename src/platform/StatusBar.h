// The system's status bar (the panel's tray on Linux) and one square item in it: its button
// (image, dimmed look, tool tip, accessibility label, effective appearance) and its menu.
//
// Threading: main thread only. The item stays in the bar while the object lives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Appearance.h"
#include "platform/DrawnImage.h"
#include "platform/Menu.h"

namespace norv {

class StatusBarButton {
public:
    virtual ~StatusBarButton() = default;
    virtual void setImage(const DrawnImage& image) = 0;
    // The disabled look: dimmed, still clickable.
    virtual void setAppearsDisabled(bool dimmed) = 0;
    virtual void setToolTip(std::string_view toolTip) = 0;
    virtual std::string toolTip() const = 0;
    virtual void setAccessibilityLabel(std::string_view label) = 0;
    // The best match of the button's effective appearance (the menu bar's) among `candidates`;
    // none when none matches.
    virtual std::optional<AppearanceName> effectiveAppearanceBestMatch(
        const std::vector<AppearanceName>& candidates) const = 0;
};

// Told before the item's menu is shown.
class StatusBarMenuDelegate {
public:
    virtual ~StatusBarMenuDelegate() = default;
    virtual void menuWillOpen() = 0;
};

class StatusBarItem {
public:
    virtual ~StatusBarItem() = default;
    // None when the system gives the item no button; the steps that need it are skipped.
    virtual std::shared_ptr<StatusBarButton> button() = 0;
    // Replaces the item's menu; shown when the item is clicked. The delegate is held weakly.
    virtual void setMenu(const Menu& menu, std::weak_ptr<StatusBarMenuDelegate> delegate) = 0;
    // The appearance the open menu takes; none lets it follow the application's.
    virtual void setMenuAppearance(std::optional<AppearanceName> appearance) = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::shared_ptr<StatusBarItem> makeSquareItem() = 0;
};

}  // namespace norv
