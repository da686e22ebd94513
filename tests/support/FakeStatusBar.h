// A status bar that keeps the one item made, with a button whose properties a test reads and
// whose menu-bar appearance it sets; `withoutButton` makes items that have none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/StatusBar.h"

namespace norv {

class FakeStatusBarButton final : public StatusBarButton {
public:
    void setImage(const DrawnImage& image) override { image_ = image; }
    void setAppearsDisabled(bool dimmed) override { dimmed_ = dimmed; }
    void setToolTip(std::string_view toolTip) override { toolTip_ = toolTip; }
    std::string toolTip() const override { return toolTip_; }
    void setAccessibilityLabel(std::string_view label) override { accessibilityLabel_ = label; }
    std::optional<AppearanceName> effectiveAppearanceBestMatch(
        const std::vector<AppearanceName>& candidates) const override {
        for (auto candidate : candidates) {
            if (menuBarAppearance == candidate) return candidate;
        }
        return std::nullopt;
    }

    // The menu bar's look; none: one that matches neither candidate.
    std::optional<AppearanceName> menuBarAppearance = AppearanceName::darkAqua;

    const std::optional<DrawnImage>& image() const { return image_; }
    bool dimmed() const { return dimmed_; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }

private:
    std::optional<DrawnImage> image_;
    bool dimmed_ = false;
    std::string toolTip_;
    std::string accessibilityLabel_;
};

class FakeStatusBarItem final : public StatusBarItem {
public:
    explicit FakeStatusBarItem(bool hasButton) {
        if (hasButton) button_ = std::make_shared<FakeStatusBarButton>();
    }
    std::shared_ptr<StatusBarButton> button() override { return button_; }
    void setMenu(const Menu& menu, std::weak_ptr<StatusBarMenuDelegate> delegate) override {
        menu_ = menu;
        delegate_ = std::move(delegate);
        ++menuSets_;
    }
    void setMenuAppearance(std::optional<AppearanceName> appearance) override { menuAppearance_ = appearance; }

    // As the desktop does when the user clicks the item.
    void openMenu() {
        if (auto delegate = delegate_.lock()) delegate->menuWillOpen();
    }
    // Chooses the visible item with that title, as a click would.
    void choose(std::string_view title) {
        for (auto& item : menu_.items) {
            if (item.title == title && !item.isHidden) {
                if (item.action) item.action();
                return;
            }
        }
    }
    // The titles of the items that show ("-" for a separator).
    std::vector<std::string> visibleTitles() const {
        std::vector<std::string> titles;
        for (const auto& item : menu_.items) {
            if (!item.isHidden) titles.push_back(item.isSeparator ? "-" : item.title);
        }
        return titles;
    }

    const std::shared_ptr<FakeStatusBarButton>& fakeButton() const { return button_; }
    const Menu& menu() const { return menu_; }
    const std::optional<AppearanceName>& menuAppearance() const { return menuAppearance_; }

private:
    std::shared_ptr<FakeStatusBarButton> button_;
    Menu menu_;
    std::weak_ptr<StatusBarMenuDelegate> delegate_;
    int menuSets_ = 0;
    std::optional<AppearanceName> menuAppearance_ = AppearanceName::darkAqua;
};

class FakeStatusBar final : public StatusBar {
public:
    explicit FakeStatusBar(bool withButton = true) : withButton_(withButton) {}
    std::shared_ptr<StatusBarItem> makeSquareItem() override {
        items_.push_back(std::make_shared<FakeStatusBarItem>(withButton_));
        if (onMake) onMake();
        return items_.back();
    }
    // Runs when an item is made, before it is handed out.
    std::function<void()> onMake;
    const std::vector<std::shared_ptr<FakeStatusBarItem>>& items() const { return items_; }

private:
    bool withButton_;
    std::vector<std::shared_ptr<FakeStatusBarItem>> items_;
};

}  // namespace norv
