/*
 * Works out the spacing and visible layout of a fake stack view, and makes fake views through a
 * factory that keeps a shared reference to each for the test to find later.
 */
#include "support/FakeViews.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace norv {

void FakeStackView::setCustomSpacing(double spacing, const View& afterView) {
    // Views are compared by address and each has at most one entry, so setting a spacing again
    // replaces the old value.
    for (auto& [view, value] : customSpacing_) {
        if (view == &afterView) {
            value = spacing;
            return;
        }
    }
    customSpacing_.emplace_back(&afterView, spacing);
}

double FakeStackView::spacingAfter(std::size_t index) const {
    if (index >= arranged_.size()) {
        ADD_FAILURE() << "the stack has no arranged view " << index;
        return 0;
    }
    for (const auto& [view, value] : customSpacing_) {
        if (view == arranged_[index].get()) return value;
    }
    return spacing_;
}

bool FakeStackView::isWidthLimited(const View& view) const {
    return std::find(widthLimited_.begin(), widthLimited_.end(), &view) != widthLimited_.end();
}

std::vector<std::pair<std::shared_ptr<View>, double>> FakeStackView::visibleLayout() const {
    std::vector<std::pair<std::shared_ptr<View>, double>> shown;
    for (std::size_t index = 0; index < arranged_.size(); ++index) {
        // A hidden view takes its own spacing with it. With three views, a common spacing of 8 and
        // a custom 20 after the second, hiding the second leaves the first with 8 and the third
        // with 0.
        if (arranged_[index]->isHidden()) continue;
        shown.emplace_back(arranged_[index], spacingAfter(index));
    }
    // Nothing follows the last visible view, so its gap is dropped; back() needs a non-empty list.
    if (!shown.empty()) shown.back().second = 0;
    return shown;
}

std::shared_ptr<ContainerView> FakeViewFactory::makeContainerView(Size size) {
    containers_.push_back(std::make_shared<FakeContainerView>(size));
    return containers_.back();
}

std::shared_ptr<Label> FakeViewFactory::makeLabel(std::string_view text, bool wrapping) {
    labels_.push_back(std::make_shared<FakeLabel>(std::string(text), wrapping));
    return labels_.back();
}

std::shared_ptr<PushButton> FakeViewFactory::makePushButton(std::string_view title, PushButton::Action action) {
    buttons_.push_back(std::make_shared<FakePushButton>(std::string(title), std::move(action)));
    return buttons_.back();
}

std::shared_ptr<StackView> FakeViewFactory::makeStackView() {
    stacks_.push_back(std::make_shared<FakeStackView>());
    return stacks_.back();
}

std::shared_ptr<FakePushButton> FakeViewFactory::button(std::string_view title) const {
    std::shared_ptr<FakePushButton> found;
    for (const auto& button : buttons_) {
        // The search goes on after a match, so of several buttons with one title the newest is
        // returned, and null if there is none.
        if (button->title() == title) found = button;
    }
    return found;
}

}  // namespace norv
