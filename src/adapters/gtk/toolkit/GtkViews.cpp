/*
 * Creates the GTK implementation of each view kind and hands it out as a shared pointer to the
 * abstract type.
 */
#include "adapters/gtk/toolkit/GtkViews.h"

#include "adapters/gtk/toolkit/GtkContainerView.h"
#include "adapters/gtk/toolkit/GtkLabelView.h"
#include "adapters/gtk/toolkit/GtkPushButtonView.h"
#include "adapters/gtk/toolkit/GtkStackViewAdapter.h"

namespace norv {

std::shared_ptr<ContainerView> GtkViews::makeContainerView(Size size) { return std::make_shared<GtkContainerView>(size); }

std::shared_ptr<Label> GtkViews::makeLabel(std::string_view text, bool wrapping) {
    return std::make_shared<GtkLabelView>(text, wrapping);
}

std::shared_ptr<PushButton> GtkViews::makePushButton(std::string_view title, PushButton::Action action) {
    // Goes through create because the button's signal handlers need a weak pointer to an object
    // that a shared_ptr already owns.
    return GtkPushButtonView::create(title, std::move(action));
}

std::shared_ptr<StackView> GtkViews::makeStackView() { return std::make_shared<GtkStackViewAdapter>(); }

}  // namespace norv
