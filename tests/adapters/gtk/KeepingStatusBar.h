// A status bar that hands out the real bar's items and keeps the last one made, so that a test
// can look at the indicator item the shell was given.
#pragma once

#include <memory>
#include <utility>

#include "adapters/gtk/desktop/IndicatorStatusBar.h"

namespace norv {

class KeepingStatusBar final : public StatusBar {
public:
    explicit KeepingStatusBar(std::shared_ptr<StatusBar> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<StatusBarItem> makeSquareItem() override {
        made = std::dynamic_pointer_cast<IndicatorStatusItem>(inner_->makeSquareItem());
        return made;
    }
    std::shared_ptr<IndicatorStatusItem> made;

private:
    std::shared_ptr<StatusBar> inner_;
};

}  // namespace norv
