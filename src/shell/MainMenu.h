// The application's menu bar, built in code: the application, "File", "Edit", "View" and
// "Window" menus, and the three environment items that the error overlay offers as a pop-up.
// Items for the application's own commands are aimed at the target passed in (the application
// delegate): their action runs the target's action of that name, holding the target weakly.
// The standard editing, window and hiding commands have only their selector name and go to the
// focused control.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/Menu.h"
#include "shell/MenuCommandTarget.h"

namespace norv::MainMenu {

// Selector names of the actions the menus send.
namespace Actions {
inline constexpr std::string_view showAbout = "showAbout:";
inline constexpr std::string_view openWindow = "openWindow:";
inline constexpr std::string_view checkForUpdates = "checkForUpdates:";
inline constexpr std::string_view quitFully = "quitFully:";
inline constexpr std::string_view reloadPage = "reloadPage:";
inline constexpr std::string_view selectProduction = "selectProduction:";
inline constexpr std::string_view selectSandbox = "selectSandbox:";
inline constexpr std::string_view promptCustomURL = "promptCustomURL:";
inline constexpr std::string_view hide = "hide:";
inline constexpr std::string_view hideOtherApplications = "hideOtherApplications:";
inline constexpr std::string_view unhideAllApplications = "unhideAllApplications:";
inline constexpr std::string_view performClose = "performClose:";
inline constexpr std::string_view undo = "undo:";
inline constexpr std::string_view redo = "redo:";
inline constexpr std::string_view cut = "cut:";
inline constexpr std::string_view copy = "copy:";
inline constexpr std::string_view paste = "paste:";
inline constexpr std::string_view selectAll = "selectAll:";
inline constexpr std::string_view performMiniaturize = "performMiniaturize:";
inline constexpr std::string_view performZoom = "performZoom:";
}  // namespace Actions

// The main menu: five top-level items, each titled with its menu's title and carrying it as
// submenu; the "Window" menu is marked as the windows menu. `processName` is the running
// process's name, which titles the application menu and three of its items.
Menu make(const std::shared_ptr<MenuCommandTarget>& target, std::string_view processName);

// "Production", "Sandbox" and "Custom URL…", new items on each call.
std::vector<MenuItem> environmentItems(const std::shared_ptr<MenuCommandTarget>& target);

}  // namespace norv::MainMenu
