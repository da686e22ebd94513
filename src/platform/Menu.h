// Menus as plain values: a menu is a title and items in order; an item has a title, an action
// (a selector name such as "showAbout:"), a key equivalent with its modifier mask, a target and
// optionally a submenu. The UI adapter builds the toolkit's menu from such a value and sends an
// item's action to its target when the item is chosen; an item without target goes to the
// focused control instead (the responder chain).
//
// Threading: values; targets are called on the main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

struct MenuItem;

// The modifier keys of a key equivalent.
struct ModifierMask {
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;

    static constexpr ModifierMask commandOnly() { return {false, false, false, true}; }
    friend bool operator==(const ModifierMask&, const ModifierMask&) = default;
};

// An object that menu items send their actions to.
class MenuTarget {
public:
    virtual ~MenuTarget() = default;
    // Runs the action named by the item's selector; `item` is the item that sent it.
    virtual void performAction(std::string_view action, const MenuItem& item) = 0;
    // Whether the item is enabled; may set the item's check mark (`state`).
    virtual bool validateMenuItem(MenuItem& item) = 0;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    // The menu the application keeps its list of open windows in.
    bool isWindowsMenu = false;

    friend bool operator==(const Menu& a, const Menu& b);
};

struct MenuItem {
    enum class State { off, on };

    bool isSeparator = false;
    std::string title;
    std::string action;          // empty: no action
    std::string keyEquivalent;   // empty: none
    ModifierMask keyEquivalentModifierMask = ModifierMask::commandOnly();
    // Empty: the first responder.
    std::weak_ptr<MenuTarget> target;
    std::shared_ptr<Menu> submenu;
    bool hidden = false;
    State state = State::off;

    static MenuItem separator() {
        MenuItem item;
        item.isSeparator = true;
        return item;
    }
    // Whether the item was aimed at an object (which may be gone by now) rather than at the
    // first responder.
    bool hasTarget() const { return sameOwner(target, std::weak_ptr<MenuTarget>{}) == false; }
    static bool sameOwner(const std::weak_ptr<MenuTarget>& a, const std::weak_ptr<MenuTarget>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    }

    friend bool operator==(const MenuItem& a, const MenuItem& b) {
        const bool sameTarget = sameOwner(a.target, b.target);
        const bool sameSubmenu = (!a.submenu && !b.submenu) || (a.submenu && b.submenu && *a.submenu == *b.submenu);
        return a.isSeparator == b.isSeparator && a.title == b.title && a.action == b.action &&
               a.keyEquivalent == b.keyEquivalent && a.keyEquivalentModifierMask == b.keyEquivalentModifierMask &&
               sameTarget && sameSubmenu && a.hidden == b.hidden && a.state == b.state;
    }
};

inline bool operator==(const Menu& a, const Menu& b) {
    return a.title == b.title && a.items == b.items && a.isWindowsMenu == b.isWindowsMenu;
}

}  // namespace norv
