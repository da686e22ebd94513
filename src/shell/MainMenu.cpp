/*
 * Builds the menu bar and the environment items as plain menu values. Each menu has its own
 * builder, `make` wraps the results as top-level items, and every command passes through `item`.
 * Whether `item` receives a target decides the routing: with one, the item gets an action that
 * calls `performAction` with its name; without one, it carries the name alone. No state is kept
 * between calls.
 */
#include "shell/MainMenu.h"

#include <string>

namespace norv::MainMenu {
namespace {

// The action owns a `std::string` copy of the name, so it does not depend on the storage behind
// the view. The weak pointer keeps a menu from prolonging the target's life; once the target is
// gone, choosing the item does nothing.
MenuItem item(std::string_view title, std::string_view action, std::string_view keyEquivalent,
              const std::shared_ptr<MenuCommandTarget>& target = nullptr) {
    MenuItem made;
    made.title = title;
    made.actionName = action;
    made.keyEquivalent = keyEquivalent;
    if (target) {
        made.action = [weak = std::weak_ptr<MenuCommandTarget>(target), name = std::string(action)] {
            if (auto strong = weak.lock()) strong->performAction(name);
        };
    }
    return made;
}

// The mask replaces the item's previous one as a whole, so callers must name Command again beside
// the extra key.
MenuItem withModifiers(MenuItem made, KeyModifiers mask) {
    made.keyEquivalentModifierMask = mask;
    return made;
}

Menu appMenu(const std::shared_ptr<MenuCommandTarget>& target, std::string_view processName) {
    const std::string name(processName);
    Menu menu{name, {}, false};
    menu.items.push_back(item("About " + name, Actions::showAbout, "", target));
    menu.items.push_back(item("Check for Updates\u2026", Actions::checkForUpdates, "", target));
    menu.items.push_back(MenuItem::separator());
    menu.items.push_back(item("Hide " + name, Actions::hide, "h"));
    // Shares the key "h" with the Hide item above; only the Option modifier tells the two apart.
    menu.items.push_back(withModifiers(item("Hide Others", Actions::hideOtherApplications, "h"),
                                       KeyModifiers{.command = true, .option = true}));
    menu.items.push_back(item("Show All", Actions::unhideAllApplications, ""));
    menu.items.push_back(MenuItem::separator());
    // Unlike the hiding commands, this goes to the target, which therefore decides how quitting
    // proceeds.
    menu.items.push_back(item("Quit " + name, Actions::quitFully, "q", target));
    return menu;
}

Menu fileMenu() { return Menu{"File", {item("Close Window", Actions::performClose, "w")}, false}; }

Menu editMenu() {
    Menu menu{"Edit", {}, false};
    menu.items.push_back(item("Undo", Actions::undo, "z"));
    // Undo uses the same key "z", so Shift is what distinguishes Redo.
    menu.items.push_back(withModifiers(item("Redo", Actions::redo, "z"), KeyModifiers{.command = true, .shift = true}));
    menu.items.push_back(MenuItem::separator());
    menu.items.push_back(item("Cut", Actions::cut, "x"));
    menu.items.push_back(item("Copy", Actions::copy, "c"));
    menu.items.push_back(item("Paste", Actions::paste, "v"));
    menu.items.push_back(item("Select All", Actions::selectAll, "a"));
    return menu;
}

Menu viewMenu(const std::shared_ptr<MenuCommandTarget>& target) {
    return Menu{"View", {item("Reload", Actions::reloadPage, "r", target)}, false};
}

Menu windowMenu() {
    Menu menu{"Window", {}, true};
    menu.items.push_back(item("Minimize", Actions::performMiniaturize, "m"));
    menu.items.push_back(item("Zoom", Actions::performZoom, ""));
    return menu;
}

// The title is copied before the menu is moved into the submenu; in the opposite order it would be
// read from a moved-from object.
MenuItem topLevel(Menu menu) {
    MenuItem made;
    made.title = menu.title;
    made.submenu = std::make_shared<Menu>(std::move(menu));
    return made;
}

}  // namespace

// The order of these calls is the order in the menu bar. The application menu has to come first,
// since macOS treats the first item's submenu as the application menu.
Menu make(const std::shared_ptr<MenuCommandTarget>& target, std::string_view processName) {
    Menu main;
    main.items.push_back(topLevel(appMenu(target, processName)));
    main.items.push_back(topLevel(fileMenu()));
    main.items.push_back(topLevel(editMenu()));
    main.items.push_back(topLevel(viewMenu(target)));
    main.items.push_back(topLevel(windowMenu()));
    return main;
}

std::vector<MenuItem> environmentItems(const std::shared_ptr<MenuCommandTarget>& target) {
    return {item("Production", Actions::selectProduction, "", target),
            item("Sandbox", Actions::selectSandbox, "", target),
            item("Custom URL\u2026", Actions::promptCustomURL, "", target)};
}

}  // namespace norv::MainMenu
