// Fake views that keep what the code set on them, for a test to compare at once, and a factory
// that makes them and keeps every one in the order made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ViewFactory.h"
#include "support/FakeView.h"

namespace norv {

// Stands in for the platform's container, label, button and stack views: a setter stores what it
// is given in a field, an accessor hands it back, and nothing is drawn. The code under test makes
// views through the ViewFactory interface and holds them as interface pointers, while the test
// reads the same objects from the factory's lists as their fake types. Those lists hold shared
// pointers, as do the child lists of containers and stacks, so a view stays readable after the
// code under test has let go of it.
class FakeContainerView final : public FakeViewOf<ContainerView> {
public:
    struct Subview {
        std::shared_ptr<View> view;
        SubviewPlacement placement;
    };

    // The size goes straight into the inherited `frameSize_`, so the view reports it from
    // construction on, before it has a parent or a window.
    explicit FakeContainerView(Size size) { frameSize_ = size; }
    void setBackgroundColor(std::optional<Color> color) override { backgroundColor_ = color; }
    void addSubview(std::shared_ptr<View> subview, SubviewPlacement placement) override {
        // Nothing is checked or merged: a view added twice gives two entries, each with its own
        // placement.
        subviews_.push_back({std::move(subview), placement});
    }

    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    // Bottom first.
    const std::vector<Subview>& subviews() const { return subviews_; }

private:
    // Empty both before the first call and after a call that passed none; a test cannot tell the
    // two apart.
    std::optional<Color> backgroundColor_;
    std::vector<Subview> subviews_;
};

class FakeLabel final : public FakeViewOf<Label> {
public:
    FakeLabel(std::string text, bool wrapping) : text_(std::move(text)), wrapping_(wrapping) {}

    // The text is copied into the label's own string, so the caller's buffer need not outlive the
    // call.
    void setStringValue(std::string_view text) override { text_ = text; }
    std::string stringValue() const override { return text_; }
    void setFont(const Font& font) override { font_ = font; }
    void setTextColor(const Color& color) override { textColor_ = color; }
    void setAlignment(TextAlignment alignment) override { alignment_ = alignment; }
    void setSelectable(bool selectable) override { selectable_ = selectable; }
    void setLineBreakMode(LineBreakMode mode) override { lineBreakMode_ = mode; }

    bool wrapping() const { return wrapping_; }
    // None while the factory's default stands.
    const std::optional<Font>& font() const { return font_; }
    // None until the code sets a colour. The setter takes a plain Color, so once set it cannot go
    // back to none.
    const std::optional<Color>& textColor() const { return textColor_; }
    TextAlignment alignment() const { return alignment_; }
    bool selectable() const { return selectable_; }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }

private:
    std::string text_;
    bool wrapping_;
    std::optional<Font> font_;
    std::optional<Color> textColor_;
    // This and the two defaults below are what a test reads when the code never called the setter;
    // setting the same value explicitly looks no different.
    TextAlignment alignment_ = TextAlignment::left;
    bool selectable_ = false;
    LineBreakMode lineBreakMode_ = LineBreakMode::byWordWrapping;
};

class FakePushButton final : public FakeViewOf<PushButton> {
public:
    FakePushButton(std::string title, Action action) : title_(std::move(title)), action_(std::move(action)) {}

    void setTitle(std::string_view title) override { title_ = title; }
    std::string title() const override { return title_; }
    void setAction(Action action) override { action_ = std::move(action); }
    void setKeyEquivalent(std::string_view keyEquivalent) override { keyEquivalent_ = keyEquivalent; }
    void setControlSize(ControlSize size) override { controlSize_ = size; }

    const std::string& keyEquivalent() const { return keyEquivalent_; }
    ControlSize controlSize() const { return controlSize_; }
    // False for an empty action as well, which `press` then ignores.
    bool hasAction() const { return static_cast<bool>(action_); }
    // A press by the user: runs the action unless the button is hidden.
    void press() {
        if (hidden_ || !action_) return;
        // Runs a copy, because the action may call `setAction` on this button or drop the last
        // reference to it; either would destroy `action_` while it is still executing.
        auto action = action_;
        action();
    }

private:
    std::string title_;
    Action action_;
    std::string keyEquivalent_;
    ControlSize controlSize_ = ControlSize::regular;
};

class FakeStackView final : public FakeViewOf<StackView> {
public:
    void setOrientation(StackOrientation orientation) override { orientation_ = orientation; }
    void setAlignment(StackAlignment alignment) override { alignment_ = alignment; }
    void setSpacing(double spacing) override { spacing_ = spacing; }
    // Shares ownership, so an arranged view lives at least as long as the stack and its address
    // stays a usable key for the spacing and width records.
    void addArrangedSubview(std::shared_ptr<View> view) override { arranged_.push_back(std::move(view)); }
    void setCustomSpacing(double spacing, const View& afterView) override;
    // Records the address alone: it neither keeps the view alive nor checks that the view is
    // arranged in this stack.
    void limitWidthToStack(const View& view) override { widthLimited_.push_back(&view); }

    StackOrientation orientation() const { return orientation_; }
    StackAlignment alignment() const { return alignment_; }
    double spacing() const { return spacing_; }
    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    // The space after the arranged view at `index`: its custom spacing, else the stack's.
    double spacingAfter(std::size_t index) const;
    bool isWidthLimited(const View& view) const;
    // The arranged views that are not hidden, top to bottom, with the space that follows each
    // one (the last one's is 0): what the stack shows.
    std::vector<std::pair<std::shared_ptr<View>, double>> visibleLayout() const;

private:
    StackOrientation orientation_ = StackOrientation::horizontal;
    StackAlignment alignment_ = StackAlignment::centerX;
    // The space that applies after a view without custom spacing, until `setSpacing` replaces it.
    double spacing_ = 8;
    std::vector<std::shared_ptr<View>> arranged_;
    // Pairs a view's address with the space after it. The pointer does not own the view; it serves
    // as identity.
    std::vector<std::pair<const View*, double>> customSpacing_;
    std::vector<const View*> widthLimited_;
};

class FakeViewFactory final : public ViewFactory {
public:
    std::shared_ptr<ContainerView> makeContainerView(Size size) override;
    std::shared_ptr<Label> makeLabel(std::string_view text, bool wrapping) override;
    std::shared_ptr<PushButton> makePushButton(std::string_view title, PushButton::Action action) override;
    std::shared_ptr<StackView> makeStackView() override;

    const std::vector<std::shared_ptr<FakeContainerView>>& containers() const { return containers_; }
    const std::vector<std::shared_ptr<FakeLabel>>& labels() const { return labels_; }
    const std::vector<std::shared_ptr<FakePushButton>>& buttons() const { return buttons_; }
    const std::vector<std::shared_ptr<FakeStackView>>& stacks() const { return stacks_; }
    // The button made with that title, the latest when several were; none when none was.
    std::shared_ptr<FakePushButton> button(std::string_view title) const;

private:
    // One list for each kind of view, typed as the fake, so a test can call fake-only methods such
    // as `press` without a cast.
    std::vector<std::shared_ptr<FakeContainerView>> containers_;
    std::vector<std::shared_ptr<FakeLabel>> labels_;
    std::vector<std::shared_ptr<FakePushButton>> buttons_;
    std::vector<std::shared_ptr<FakeStackView>> stacks_;
};

}  // namespace norv
