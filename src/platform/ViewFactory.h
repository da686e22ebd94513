// Makes the views the application builds in code.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ContainerView.h"
#include "platform/Geometry.h"
#include "platform/Label.h"
#include "platform/PushButton.h"
#include "platform/StackView.h"

namespace norv {

class ViewFactory {
public:
    virtual ~ViewFactory() = default;

    // A plain view of that initial size, visible, without background.
    virtual std::shared_ptr<ContainerView> makeContainerView(Size size) = 0;
    // A label of one line (`wrapping` false) or one that wraps at the width it is given; its font
    // is the system font, its text colour the label colour, left-aligned, not selectable.
    virtual std::shared_ptr<Label> makeLabel(std::string_view text, bool wrapping) = 0;
    // A push button of regular size without key equivalent.
    virtual std::shared_ptr<PushButton> makePushButton(std::string_view title, PushButton::Action action) = 0;
    // An empty horizontal stack with the platform's standard spacing.
    virtual std::shared_ptr<StackView> makeStackView() = 0;
};

}  // namespace norv
