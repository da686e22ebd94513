// The `ViewFactory` of the GTK adapters.
//
// Threading: main thread only.
#pragma once

#include "platform/ViewFactory.h"

namespace norv {

class GtkViews final : public ViewFactory {
public:
    std::shared_ptr<ContainerView> makeContainerView(Size size) override;
    std::shared_ptr<Label> makeLabel(std::string_view text, bool wrapping) override;
    std::shared_ptr<PushButton> makePushButton(std::string_view title, PushButton::Action action) override;
    std::shared_ptr<StackView> makeStackView() override;
};

}  // namespace norv
