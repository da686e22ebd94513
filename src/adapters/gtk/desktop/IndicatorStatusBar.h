// The status bar on Linux desktops: a StatusNotifierItem through AyatanaAppIndicator when a tray
// watcher runs on the session bus, else a GtkStatusIcon in the legacy tray.
//
// - The button's image is drawn by cairo into two PNG files in `iconFolder` (normal and dimmed);
//   a template image is drawn in the panel's foreground colour: white on a dark panel, black on
//   a light one, and is drawn again when that preference changes. The dimmed look switches to
//   the dimmed file.
// - The indicator shows the tool tip as its title (the StatusNotifierItem has no tool-tip
//   property that every host reads); the legacy icon shows it as its tool tip.
// - The menu bar's appearance is the desktop's own light or dark preference.
// - The indicator's host opens the menu itself and does not say when, so the menu's delegate
//   hears `menuWillOpen` whenever the menu is handed over; the legacy icon tells it right
//   before it pops the menu up.
//
// Threading: main thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/StatusBar.h"

typedef struct _GtkMenu GtkMenu;

namespace norv {

class IndicatorStatusItem;

class IndicatorStatusBar final : public StatusBar {
public:
    // `preferIndicator` false always takes the legacy icon (tests without a watcher).
    IndicatorStatusBar(std::string identifier, std::filesystem::path iconFolder, bool preferIndicator = true);
    std::shared_ptr<StatusBarItem> makeSquareItem() override;

    // Whether a StatusNotifierItem watcher owns its name on the session bus.
    static bool watcherRuns();

private:
    std::string identifier_;
    std::filesystem::path iconFolder_;
    bool preferIndicator_;
};

class IndicatorStatusItem final : public StatusBarItem, public std::enable_shared_from_this<IndicatorStatusItem> {
public:
    IndicatorStatusItem(std::string identifier, std::filesystem::path iconFolder, bool useIndicator);
    ~IndicatorStatusItem() override;

    std::shared_ptr<StatusBarButton> button() override;
    void setMenu(const Menu& menu, std::weak_ptr<StatusBarMenuDelegate> delegate) override;
    void setMenuAppearance(std::optional<AppearanceName> appearance) override;

    // Read by tests.
    bool usesIndicator() const { return indicator_ != nullptr; }
    GtkMenu* gtkMenu() const { return menu_; }
    std::filesystem::path iconPath(bool dimmed) const;
    std::string title() const;
    bool dimmed() const { return dimmed_; }
    std::optional<AppearanceName> menuAppearance() const { return menuAppearance_; }

    // For the button and the legacy icon's signals.
    void drawImage(const DrawnImage& image);
    void setDimmed(bool dimmed);
    void setToolTip(const std::string& toolTip);
    void popUp();

private:
    class Button;

    std::string identifier_;
    std::filesystem::path iconFolder_;
    void* indicator_ = nullptr;   // AppIndicator*
    void* statusIcon_ = nullptr;  // GtkStatusIcon*
    GtkMenu* menu_ = nullptr;
    std::weak_ptr<StatusBarMenuDelegate> delegate_;
    std::shared_ptr<Button> button_;
    bool dimmed_ = false;
    bool hasImage_ = false;
    std::string toolTip_;
    std::optional<AppearanceName> menuAppearance_;
    // The image as last given, redrawn in the panel's new colour when the desktop's scheme changes.
    std::optional<DrawnImage> image_;
    std::shared_ptr<void> schemeObservation_;
};

}  // namespace norv
