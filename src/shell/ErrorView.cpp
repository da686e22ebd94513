/*
 * Builds the overlay's views once and forwards button presses to callbacks set from outside.
 * `create` constructs the object and then runs `build`, which lays everything out in one vertical
 * stack. A press runs the button's lambda, then the matching `...Tapped` method, then the callback
 * if one is set. Apart from the title, the labels start empty and are filled in by the overlay's
 * user.
 */
#include "shell/ErrorView.h"

#include "platform/StackView.h"

namespace norv {

std::shared_ptr<ErrorView> ErrorView::create(ViewFactory& views) {
    // The constructor is private, so `std::make_shared` cannot be used. `build` must wait until a
    // shared pointer owns the object, because `weak_from_this` would give an empty pointer inside
    // the constructor and no button would ever respond.
    std::shared_ptr<ErrorView> overlay(new ErrorView());
    overlay->build(views);
    return overlay;
}

void ErrorView::build(ViewFactory& views) {
    titleLabel = views.makeLabel(title, false);
    environmentLabel = views.makeLabel("", true);
    urlLabel = views.makeLabel("", true);
    messageLabel = views.makeLabel("", true);

    view_ = views.makeContainerView({});
    view_->setBackgroundColor(Color::black());

    titleLabel->setFont(Font::preferred(TextStyle::title2));
    titleLabel->setTextColor(Color::white());
    for (const auto& label : {titleLabel, environmentLabel, urlLabel, messageLabel}) {
        label->setAlignment(TextAlignment::center);
        // The lines can be selected so that the user can copy them into a report.
        label->setSelectable(label != titleLabel);
    }
    environmentLabel->setFont(Font::preferred(TextStyle::subheadline));
    environmentLabel->setTextColor(Color::lightGray());
    urlLabel->setFont(Font::monospacedSystem(urlFontSize, FontWeight::regular));
    urlLabel->setTextColor(Color::lightGray());
    // A long URL has no spaces to break at; it must never widen the stack.
    urlLabel->setLineBreakMode(LineBreakMode::byCharWrapping);
    messageLabel->setFont(Font::preferred(TextStyle::footnote));
    messageLabel->setTextColor(Color::systemRed());

    // The buttons' actions hold the overlay weakly: the overlay owns its views.
    std::weak_ptr<ErrorView> weak = weak_from_this();
    disconnectButton = views.makePushButton(disconnectTitle, [weak] {
        if (auto self = weak.lock()) self->disconnectTapped();
    });
    disconnectButton->setControlSize(ControlSize::large);
    disconnectButton->setHidden(true);

    auto retryButton = views.makePushButton(retryTitle, [weak] {
        if (auto self = weak.lock()) self->retryTapped();
    });
    // Return presses this button.
    retryButton->setKeyEquivalent("\r");
    retryButton->setControlSize(ControlSize::large);

    switchButton = views.makePushButton(switchTitle, [weak] {
        // The button passes itself as the sender so that the receiver can place a pop-up next to
        // it.
        if (auto self = weak.lock()) self->switchTapped(self->switchButton);
    });
    switchButton->setControlSize(ControlSize::large);
    switchButton->setHidden(true);

    auto stack = views.makeStackView();
    stack->setOrientation(StackOrientation::vertical);
    stack->setAlignment(StackAlignment::centerX);
    stack->setSpacing(stackSpacing);
    // The order here is the order in the stack. The element type is spelled out because labels and
    // buttons have different pointer types, from which a braced list cannot deduce a common one.
    for (const std::shared_ptr<View>& arranged : std::initializer_list<std::shared_ptr<View>>{
             titleLabel, environmentLabel, urlLabel, messageLabel, disconnectButton, retryButton, switchButton}) {
        stack->addArrangedSubview(arranged);
    }
    stack->setCustomSpacing(spacingAfterMessage, *messageLabel);
    view_->addSubview(stack, SubviewPlacement::centred(maximumStackWidth, minimumSideMargin));
    // Only the lines whose text varies are limited; the title is a short constant.
    for (const auto& line : {environmentLabel, urlLabel, messageLabel}) stack->limitWidthToStack(*line);
}

void ErrorView::retryTapped() {
    if (onRetry) onRetry();
}

void ErrorView::disconnectTapped() {
    if (onDisconnectVPN) onDisconnectVPN();
}

void ErrorView::switchTapped(const std::shared_ptr<View>& sender) {
    if (onSwitchEnvironment) onSwitchEnvironment(sender);
}

}  // namespace norv
