// The error overlay: what it is built of, and its buttons' presses.
#include <gtest/gtest.h>

#include "shell/ErrorView.h"
#include "support/FakeViews.h"

namespace norv {
namespace {

using Strings = std::vector<std::string>;

// Gathers what is compared about a label into one value, so a single check covers all of it; the
// defaulted operator compares member by member.
struct LabelLook {
    std::string text;
    bool wrapping;
    Font font;
    Color color;
    bool selectable;
    LineBreakMode lineBreak;
    friend bool operator==(const LabelLook&, const LabelLook&) = default;
};

// Reads the look back from the fake behind the label. The cast is to a reference, so a label that
// is not a FakeLabel throws instead of giving null.
LabelLook lookOf(const Label& label) {
    const auto& fake = dynamic_cast<const FakeLabel&>(label);
    // Centring is the same for all labels, so it is checked here and not repeated in LabelLook.
    EXPECT_EQ(fake.alignment(), TextAlignment::center) << fake.stringValue();
    // A font or colour that was never set becomes a default value, so the comparison fails with a
    // readable difference instead of an exception from an empty optional.
    return {fake.stringValue(), fake.wrapping(), fake.font().value_or(Font{}), fake.textColor().value_or(Color{}),
            fake.selectable(), fake.lineBreakMode()};
}

class ErrorViewTest : public ::testing::Test {
protected:
    // Relies on the overlay making its stack first; at() throws if none was made.
    FakeStackView& stack() const { return *views.stacks().at(0); }
    FakePushButton& button(std::string_view title) const { return *views.button(title); }
    std::vector<const View*> visibleOrder() const {
        std::vector<const View*> order;
        for (const auto& [view, spacing] : stack().visibleLayout()) order.push_back(view.get());
        return order;
    }

    // Must be declared before overlay, which is built from it. It also keeps track of the views
    // made, so tests can find buttons by title.
    FakeViewFactory views;
    std::shared_ptr<ErrorView> overlay = ErrorView::create(views);
};

TEST_F(ErrorViewTest, BuildsTheTitleTheThreeLinesAndTheButtonsInOneCentredStack) {
    auto root = std::dynamic_pointer_cast<FakeContainerView>(overlay->view());
    EXPECT_EQ(root->backgroundColor(), Color::black());
    EXPECT_EQ(root->frameSize(), Size{});
    ASSERT_EQ(root->subviews().size(), 1u);
    EXPECT_EQ(root->subviews()[0].view, views.stacks().at(0));
    EXPECT_EQ(root->subviews()[0].placement, SubviewPlacement::centred(520, 24));

    using B = LineBreakMode;
    // Only the title neither wraps nor can be selected. The three lines under it can be copied by
    // the user, and the URL breaks at any character, since a long address may have no spaces to
    // break at.
    EXPECT_EQ(lookOf(*overlay->titleLabel), (LabelLook{"Couldn't load NORV", false, Font::preferred(TextStyle::title2),
                                                      Color::white(), false, B::byWordWrapping}));
    EXPECT_EQ(lookOf(*overlay->environmentLabel), (LabelLook{"", true, Font::preferred(TextStyle::subheadline),
                                                            Color::lightGray(), true, B::byWordWrapping}));
    EXPECT_EQ(lookOf(*overlay->urlLabel), (LabelLook{"", true, Font::monospacedSystem(12, FontWeight::regular),
                                                    Color::lightGray(), true, B::byCharWrapping}));
    EXPECT_EQ(lookOf(*overlay->messageLabel), (LabelLook{"", true, Font::preferred(TextStyle::footnote),
                                                        Color::systemRed(), true, B::byWordWrapping}));

    EXPECT_EQ(stack().orientation(), StackOrientation::vertical);
    EXPECT_EQ(stack().alignment(), StackAlignment::centerX);
    // All seven views are arranged in the stack, including the two buttons that start hidden;
    // showing one later needs no rebuilding.
    const std::vector<std::shared_ptr<View>> order{overlay->titleLabel,       overlay->environmentLabel,
                                                   overlay->urlLabel,         overlay->messageLabel,
                                                   overlay->disconnectButton, views.button("Retry"),
                                                   overlay->switchButton};
    EXPECT_EQ(stack().arrangedSubviews(), order);
    // Seven views have six gaps. The wide one, 24, is at index 3, after the message and before the
    // first button.
    const std::vector<double> spacings{12, 12, 12, 24, 12, 12};
    for (std::size_t index = 0; index < spacings.size(); ++index) {
        EXPECT_EQ(stack().spacingAfter(index), spacings[index]) << "after view " << index;
    }
    for (const auto& line : {overlay->environmentLabel, overlay->urlLabel, overlay->messageLabel}) {
        EXPECT_TRUE(stack().isWidthLimited(*line)) << "a line must never widen the stack";
    }
    EXPECT_FALSE(stack().isWidthLimited(*overlay->titleLabel));

    for (std::string_view title : {"Disconnect VPN and retry", "Retry", "Switch environment"}) {
        EXPECT_EQ(button(title).controlSize(), ControlSize::large) << title;
    }
    // Return as key equivalent makes Retry the default button. The disconnect button must have
    // none, so that Return cannot cut the VPN.
    EXPECT_EQ(button("Retry").keyEquivalent(), "\r");
    EXPECT_EQ(button("Disconnect VPN and retry").keyEquivalent(), "");
    EXPECT_TRUE(overlay->disconnectButton->isHidden());
    EXPECT_TRUE(overlay->switchButton->isHidden());
    EXPECT_FALSE(button("Retry").isHidden());
}

TEST_F(ErrorViewTest, WithTheDisconnectButtonHiddenRetryFollowsTheMessageAfterTheWideGap) {
    // Seven views less the two hidden buttons leaves five, with the message at index 3 and Retry
    // at 4. The gap of 24 belongs to the message, so it stays in front of whichever button comes
    // next.
    auto layout = stack().visibleLayout();
    ASSERT_EQ(layout.size(), 5u);
    EXPECT_EQ(layout[3].first, overlay->messageLabel);
    EXPECT_EQ(layout[3].second, 24);
    EXPECT_EQ(layout[4].first.get(), views.button("Retry").get());

    // The button now shown takes index 4, which moves Retry down to 5, and only "Switch
    // environment" is still hidden.
    overlay->disconnectButton->setHidden(false);
    layout = stack().visibleLayout();
    ASSERT_EQ(layout.size(), 6u);
    EXPECT_EQ(layout[4].first, overlay->disconnectButton);
}

TEST_F(ErrorViewTest, EachButtonRunsItsCallbackAndNothingWhileItIsUnset) {
    // Both buttons start hidden, so they are shown before being pressed, as a user would find
    // them.
    overlay->disconnectButton->setHidden(false);
    overlay->switchButton->setHidden(false);
    // Unset callbacks: the presses do nothing (and do not crash).
    for (std::string_view title : {"Retry", "Disconnect VPN and retry", "Switch environment"}) button(title).press();

    Strings pressed;
    std::shared_ptr<View> sender;
    overlay->onRetry = [&] { pressed.push_back("retry"); };
    overlay->onDisconnectVPN = [&] { pressed.push_back("disconnect"); };
    // Unlike the other two, this callback receives a view: the button that was pressed.
    overlay->onSwitchEnvironment = [&](const std::shared_ptr<View>& button) {
        pressed.push_back("switch");
        sender = button;
    };
    for (std::string_view title : {"Retry", "Disconnect VPN and retry", "Switch environment"}) button(title).press();
    EXPECT_EQ(pressed, (Strings{"retry", "disconnect", "switch"}));
    EXPECT_EQ(sender, overlay->switchButton);
}

TEST_F(ErrorViewTest, TheButtonsDoNotKeepTheOverlayAlive) {
    std::weak_ptr<ErrorView> weak = overlay;
    // Holds the button on its own, so it survives the overlay. The test has the only owning
    // pointer to the overlay, so if a button's action owned the overlay too, the weak pointer
    // would not expire after the reset.
    auto retry = views.button("Retry");
    overlay.reset();
    EXPECT_TRUE(weak.expired());
    retry->press();  // a late press of a button that outlived its overlay does nothing
}

}  // namespace
}  // namespace norv
