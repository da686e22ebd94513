/*
 * Checks the application's menu tree by flattening a menu into rows of plain strings and comparing
 * whole tables, so an added, dropped or reordered item fails the test. The target column is found
 * by experiment: `rows()` runs an item's action and then looks at what the shared recording target
 * has noted. The environment items come as a loose list, so they are wrapped in a bare `Menu` to
 * go through the same path.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "shell/MainMenu.h"
#include "support/RecordingMenuTarget.h"

namespace norv {
namespace {

// One item as the tables give it: "D" for the delegate, "-" for the first responder.
struct Row {
    std::string title;
    std::string action;
    std::string key;
    std::string modifiers;  // "cmd", "opt+cmd", "shift+cmd"
    std::string target;
    // Equality covers all five columns, and the stream operator lets a failed comparison print
    // readable rows such as `Undo|undo:|z|cmd|-`.
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        return out << row.title << "|" << row.action << "|" << row.key << "|" << row.modifiers << "|" << row.target;
    }
};

// The order of the tests fixes the spelling: option with command gives "opt+cmd" however the mask
// was built. The plus sign belongs to the first three names, so a mask without command ends in
// "+", and an empty mask gives an empty string.
std::string modifiers(const KeyModifiers& mask) {
    std::string text;
    if (mask.control) text += "ctrl+";
    if (mask.option) text += "opt+";
    if (mask.shift) text += "shift+";
    if (mask.command) text += "cmd";
    return text;
}

// Runs each item's action to learn where it goes.
std::vector<Row> rows(const Menu& menu, RecordingMenuTarget& target) {
    std::vector<Row> made;
    for (const auto& item : menu.items) {
        if (item.isSeparator) {
            made.push_back(Row{"---", "", "", "", ""});
            continue;
        }
        std::string aimed = "-";
        if (item.action) {
            // The target collects names across calls, so it is emptied before each action;
            // otherwise the second item would be compared with two names.
            target.performed.clear();
            item.action();
            // "D" needs exactly one recorded name equal to the item's own `actionName`. Running
            // "About NORV" must leave `{"showAbout:"}`; silence, a second call or another name
            // gives "?", which no table expects.
            aimed = target.performed == std::vector<std::string>{item.actionName} ? "D" : "?";
        }
        made.push_back(Row{item.title, item.actionName, item.keyEquivalent, modifiers(item.keyEquivalentModifierMask), aimed});
    }
    return made;
}

TEST(MainMenu, MakesTheFiveMenusWithEveryItemKeyAndTarget) {
    auto delegate = std::make_shared<RecordingMenuTarget>();
    const Menu menu = MainMenu::make(delegate, "NORV");

    std::vector<std::string> titles;
    for (const auto& top : menu.items) {
        titles.push_back(top.title);
        EXPECT_FALSE(top.action);
        EXPECT_TRUE(top.actionName.empty());
        EXPECT_TRUE(top.keyEquivalent.empty());
        // This one is an assertion because the next two lines dereference the submenu.
        ASSERT_TRUE(top.submenu);
        EXPECT_EQ(top.submenu->title, top.title);
        EXPECT_EQ(top.submenu->isWindowsMenu, top.title == "Window");
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"NORV", "File", "Edit", "View", "Window"}));

    const Row sep{"---", "", "", "", ""};
    // Items without a key still carry the command modifier, hence "cmd" beside an empty key here
    // and in the tables below.
    EXPECT_EQ(rows(*menu.items[0].submenu, *delegate),
              (std::vector<Row>{{"About NORV", "showAbout:", "", "cmd", "D"},
                                {"Check for Updates\u2026", "checkForUpdates:", "", "cmd", "D"},
                                sep,
                                {"Hide NORV", "hide:", "h", "cmd", "-"},
                                {"Hide Others", "hideOtherApplications:", "h", "opt+cmd", "-"},
                                {"Show All", "unhideAllApplications:", "", "cmd", "-"},
                                sep,
                                {"Quit NORV", "quitFully:", "q", "cmd", "D"}}));
    EXPECT_EQ(rows(*menu.items[1].submenu, *delegate),
              (std::vector<Row>{{"Close Window", "performClose:", "w", "cmd", "-"}}));
    EXPECT_EQ(rows(*menu.items[2].submenu, *delegate),
              (std::vector<Row>{{"Undo", "undo:", "z", "cmd", "-"},
                                {"Redo", "redo:", "z", "shift+cmd", "-"},
                                sep,
                                {"Cut", "cut:", "x", "cmd", "-"},
                                {"Copy", "copy:", "c", "cmd", "-"},
                                {"Paste", "paste:", "v", "cmd", "-"},
                                {"Select All", "selectAll:", "a", "cmd", "-"}}));
    EXPECT_EQ(rows(*menu.items[3].submenu, *delegate), (std::vector<Row>{{"Reload", "reloadPage:", "r", "cmd", "D"}}));
    EXPECT_EQ(rows(*menu.items[4].submenu, *delegate),
              (std::vector<Row>{{"Minimize", "performMiniaturize:", "m", "cmd", "-"},
                                {"Zoom", "performZoom:", "", "cmd", "-"}}));
}

TEST(MainMenu, TitlesTheApplicationMenuWithTheProcessName) {
    auto delegate = std::make_shared<RecordingMenuTarget>();
    const Menu menu = MainMenu::make(delegate, "norv-dev");
    const Menu& app = *menu.items.at(0).submenu;
    EXPECT_EQ(menu.items.at(0).title, "norv-dev");
    EXPECT_EQ(app.title, "norv-dev");
    // Positions count the separators at 2 and 6, which puts Hide at 3 and Quit at 7.
    EXPECT_EQ(app.items.at(0).title, "About norv-dev");
    EXPECT_EQ(app.items.at(3).title, "Hide norv-dev");
    EXPECT_EQ(app.items.at(7).title, "Quit norv-dev");
}

TEST(MainMenu, EnvironmentItemsAreAimedAtTheTargetAndHoldItWeakly) {
    auto delegate = std::make_shared<RecordingMenuTarget>();
    Menu menu{"", MainMenu::environmentItems(delegate), false};
    EXPECT_EQ(rows(menu, *delegate), (std::vector<Row>{{"Production", "selectProduction:", "", "cmd", "D"},
                                                       {"Sandbox", "selectSandbox:", "", "cmd", "D"},
                                                       {"Custom URL\u2026", "promptCustomURL:", "", "cmd", "D"}}));
    // The actions outlive the target here. Calling one must find the target gone and return; no
    // expectation follows, so surviving the call is the whole check.
    delegate.reset();
    menu.items[0].action();  // the target is gone: nothing happens
}

}  // namespace
}  // namespace norv
