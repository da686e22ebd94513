#include <gtest/gtest.h>

#include "shell/MainMenu.h"

namespace norv {
namespace {

class NullTarget final : public MenuTarget {
public:
    void performAction(std::string_view, const MenuItem&) override {}
    bool validateMenuItem(MenuItem&) override { return true; }
};

constexpr ModifierMask cmd{.command = true};

MenuItem entry(std::string title, std::string action, std::string key, ModifierMask mask,
               const std::shared_ptr<MenuTarget>& target) {
    MenuItem item;
    item.title = std::move(title);
    item.action = std::move(action);
    item.keyEquivalent = std::move(key);
    item.keyEquivalentModifierMask = mask;
    item.target = target;
    return item;
}

MenuItem top(std::string title, std::vector<MenuItem> items, bool windows = false) {
    MenuItem item;
    item.title = title;
    item.submenu = std::make_shared<Menu>(Menu{title, std::move(items), windows});
    return item;
}

TEST(MainMenu, MakesTheFiveMenusWithEveryItemKeyAndTarget) {
    auto delegate = std::make_shared<NullTarget>();
    const std::shared_ptr<MenuTarget> none;
    const auto sep = MenuItem::separator();

    Menu expected;
    expected.items = {
        top("NORV", {entry("About NORV", "showAbout:", "", cmd, delegate),
                     entry("Check for Updates\u2026", "checkForUpdates:", "", cmd, delegate), sep,
                     entry("Hide NORV", "hide:", "h", cmd, none),
                     entry("Hide Others", "hideOtherApplications:", "h", {.option = true, .command = true}, none),
                     entry("Show All", "unhideAllApplications:", "", cmd, none), sep,
                     entry("Quit NORV", "quitFully:", "q", cmd, delegate)}),
        top("File", {entry("Close Window", "performClose:", "w", cmd, none)}),
        top("Edit", {entry("Undo", "undo:", "z", cmd, none),
                     entry("Redo", "redo:", "z", {.shift = true, .command = true}, none), sep,
                     entry("Cut", "cut:", "x", cmd, none), entry("Copy", "copy:", "c", cmd, none),
                     entry("Paste", "paste:", "v", cmd, none), entry("Select All", "selectAll:", "a", cmd, none)}),
        top("View", {entry("Reload", "reloadPage:", "r", cmd, delegate)}),
        top("Window", {entry("Minimize", "performMiniaturize:", "m", cmd, none),
                       entry("Zoom", "performZoom:", "", cmd, none)},
            true),
    };

    EXPECT_EQ(MainMenu::make(delegate, "NORV"), expected);
}

TEST(MainMenu, TitlesTheApplicationMenuWithTheProcessName) {
    auto delegate = std::make_shared<NullTarget>();
    const Menu menu = MainMenu::make(delegate, "norv-dev");
    const Menu& app = *menu.items.at(0).submenu;
    EXPECT_EQ(menu.items.at(0).title, "norv-dev");
    EXPECT_EQ(app.title, "norv-dev");
    EXPECT_EQ(app.items.at(0).title, "About norv-dev");
    EXPECT_EQ(app.items.at(3).title, "Hide norv-dev");
    EXPECT_EQ(app.items.at(7).title, "Quit norv-dev");
    for (const auto& topLevel : menu.items) {
        EXPECT_TRUE(topLevel.action.empty());
        EXPECT_TRUE(topLevel.keyEquivalent.empty());
    }
}

TEST(MainMenu, EnvironmentItemsAreNewEachCallAndAimedAtTheTarget) {
    auto delegate = std::make_shared<NullTarget>();
    const std::vector<MenuItem> expected{entry("Production", "selectProduction:", "", cmd, delegate),
                                         entry("Sandbox", "selectSandbox:", "", cmd, delegate),
                                         entry("Custom URL\u2026", "promptCustomURL:", "", cmd, delegate)};
    auto first = MainMenu::environmentItems(delegate);
    EXPECT_EQ(first, expected);
    first[0].state = MenuItem::State::on;
    EXPECT_EQ(MainMenu::environmentItems(delegate), expected);
}

}  // namespace
}  // namespace norv
