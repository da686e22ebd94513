// The status bar on Linux desktops: a StatusNotifierItem through AyatanaAppIndicator, which
// registers with a tray watcher whenever one runs on the session bus (also one that starts
// after the item), and a GtkStatusIcon in the legacy system tray while none does.
//
// - A template image is a symbolic icon (`SymbolicMark`): two SVG files in `iconFolder`, the
//   filled mark and the dimmed one, named "<identifier>-symbolic" and
//   "<identifier>-dimmed-symbolic", which the panel draws in its own foreground colour. Their
//   fallback colour, for panels that do not recolour, follows the desktop's light or dark
//   preference. The legacy icon, drawn in this process, shows the same marks as symbolic PNG
//   files beside them, written once a legacy icon may show them: "<identifier>-tray-symbolic"
//   and "<identifier>-tray-dimmed-symbolic" (the SVG loader would add some 6 MiB to the program
//   for two small icons).
// - The indicator shows the tool tip as its title (the StatusNotifierItem has no tool-tip
//   property that every host reads); the legacy icon shows it as its tool tip.
// - The menu bar's appearance is the desktop's own light or dark preference.
// - The indicator's host opens the menu itself and does not say when, so the menu's delegate
//   hears `menuWillOpen` whenever the menu is handed over; the legacy icon tells it right
//   before it pops the menu up.
// - With neither a tray watcher nor a legacy tray on the display, the item logs it once.
//
// Threading: main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Log.h"
#include "platform/StatusBar.h"

typedef struct _GtkMenu GtkMenu;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace norv {

class IndicatorStatusItem;

class IndicatorStatusBar final : public StatusBar {
public:
    static constexpr std::string_view noTrayLine =
        "[shell] no tray on this desktop (no StatusNotifier watcher, no system tray): with its window "
        "closed NORV runs on unseen; start NORV again to bring the window back";

    // `preferIndicator` false always takes the legacy icon (tests without a watcher). `log` may be
    // none.
    IndicatorStatusBar(std::string identifier, std::filesystem::path iconFolder, bool preferIndicator = true,
                       std::shared_ptr<Log> log = nullptr);
    std::shared_ptr<StatusBarItem> makeSquareItem() override;
    // Whether a person can see one of the items made, in any kind of tray.
    bool anyItemShown() const;

    // Whether a StatusNotifierItem watcher owns its name on the session bus.
    static bool watcherRuns();
    // Whether a legacy system tray owns its selection on the default display.
    static bool legacyTrayRuns();
    // Whether a watcher may run: false without a session bus address or when none runs.
    static bool watcherMayRun();

private:
    std::string identifier_;
    std::filesystem::path iconFolder_;
    bool preferIndicator_;
    std::shared_ptr<Log> log_;
    std::vector<std::weak_ptr<IndicatorStatusItem>> made_;
};

class IndicatorStatusItem final : public StatusBarItem, public std::enable_shared_from_this<IndicatorStatusItem> {
public:
    IndicatorStatusItem(std::string identifier, std::filesystem::path iconFolder, std::shared_ptr<Log> log);
    ~IndicatorStatusItem() override;
    // Makes the indicator (`useIndicator`) or the legacy icon at once.
    void start(bool useIndicator);

    std::shared_ptr<StatusBarButton> button() override;
    void setMenu(const Menu& menu, std::weak_ptr<StatusBarMenuDelegate> delegate) override;
    void setMenuAppearance(std::optional<AppearanceName> appearance) override;

    // Whether a person can see the item: registered with a watcher, or the legacy icon in a tray.
    bool isShown() const;

    // Read by tests.
    bool usesIndicator() const { return registered_; }
    bool usesLegacyIcon() const { return statusIcon_ != nullptr; }
    GtkStatusIcon* legacyIcon() const { return statusIcon_; }
    GtkMenu* gtkMenu() const { return menu_; }
    std::string iconName(bool dimmed) const;
    std::filesystem::path iconPath(bool dimmed) const;
    std::string legacyIconName(bool dimmed) const;
    std::filesystem::path legacyIconPath(bool dimmed) const;
    const std::filesystem::path& iconFolder() const { return iconFolder_; }
    std::string title() const;
    bool dimmed() const { return dimmed_; }
    std::optional<AppearanceName> menuAppearance() const { return menuAppearance_; }

    // For the button, the indicator's and the legacy icon's signals.
    void drawImage(const DrawnImage& image);
    void setDimmed(bool dimmed);
    void setToolTip(const std::string& toolTip);
    void popUp();
    // The indicator has no watcher: a legacy icon stands in (a new reference for the indicator).
    GtkStatusIcon* fallBack();
    // A watcher came: the legacy icon goes.
    void unfallBack(GtkStatusIcon* icon);
    void connectionChanged(bool connected);

private:
    class Button;
    GtkStatusIcon* makeLegacyIcon();
    // Writes the legacy icon's files of the image, once for each image.
    void writeLegacyFiles();
    void showIcon();

    std::string identifier_;
    std::filesystem::path iconFolder_;
    std::shared_ptr<Log> log_;
    void* indicator_ = nullptr;  // AppIndicator*
    GtkStatusIcon* statusIcon_ = nullptr;
    GtkMenu* menu_ = nullptr;
    std::weak_ptr<StatusBarMenuDelegate> delegate_;
    std::shared_ptr<Button> button_;
    bool dimmed_ = false;
    bool hasImage_ = false;
    bool registered_ = false;
    bool toldNoTray_ = false;
    bool iconThemeReady_ = false;
    bool legacyFilesWritten_ = false;
    std::string toolTip_;
    std::optional<AppearanceName> menuAppearance_;
    // The image as last given, written again in the fallback colour when the desktop's scheme changes.
    std::optional<DrawnImage> image_;
    std::shared_ptr<void> schemeObservation_;
};

}  // namespace norv
