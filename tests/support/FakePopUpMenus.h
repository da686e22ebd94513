// Records every pop-up menu shown, with the view and point, for the test to inspect and to
// choose an item from.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PopUpMenus.h"

namespace norv {

class FakePopUpMenus final : public PopUpMenus {
public:
    struct Shown {
        Menu menu;
        std::shared_ptr<View> view;
        Point location;
    };

    void popUp(const Menu& menu, const std::shared_ptr<View>& view, Point location) override {
        shown_.push_back({menu, view, location});
    }

    const std::vector<Shown>& shown() const { return shown_; }
    // Chooses the item of that title in the last menu shown, as the user would.
    void choose(std::string_view title) {
        if (shown_.empty()) {
            ADD_FAILURE() << "no pop-up menu was shown";
            return;
        }
        for (const auto& item : shown_.back().menu.items) {
            if (item.title == title && item.action) {
                auto action = item.action;
                action();
                return;
            }
        }
        ADD_FAILURE() << "the last pop-up menu has no item \"" << title << "\" with an action";
    }

private:
    std::vector<Shown> shown_;
};

}  // namespace norv
