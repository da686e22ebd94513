// Menus as plain values: the items in order, each with its title, action, key equivalent and
// check mark. Whoever shows a menu builds the toolkit's menu from the value.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv {

// The modifier keys of a key equivalent. The command key maps to Ctrl on Linux.
struct KeyModifiers {
    bool command = true;
    bool option = false;
    bool shift = false;
    bool control = false;
    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

struct Menu;

struct MenuItem {
    std::string title;
    // Runs on the main thread when the item is chosen; none for an item without action of its
    // own (a separator, an item that only opens its submenu).
    std::function<void()> action;
    // A single lower-case letter, or empty for none.
    std::string keyEquivalent;
    KeyModifiers keyEquivalentModifierMask;
    bool isSeparator = false;
    bool isEnabled = true;
    // A check mark in front of the title.
    bool isChecked = false;
    std::shared_ptr<Menu> submenu;

    static MenuItem separator() {
        MenuItem item;
        item.isSeparator = true;
        return item;
    }
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

}  // namespace norv
