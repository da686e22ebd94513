// About windows that record their content and what the code did with them; the test presses
// their buttons (or Esc) by action name.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/AboutWindow.h"

namespace norv {

// Turns each call into state that a test can read back. Visibility and key status change together,
// on ordering front and on closing.
class FakeAboutWindow final : public AboutWindow {
public:
    FakeAboutWindow(AboutWindowContent content, AboutWindowFactory::ActionHandler onAction)
        : content_(std::move(content)), onAction_(std::move(onAction)) {}

    void setAppearance(AppearanceName appearance) override { appearance_ = appearance; }
    std::optional<AppearanceName> appearance() const override { return appearance_; }
    void makeKeyAndOrderFront() override {
        visible_ = true;
        isKey_ = true;
        ++orderFrontCount_;
    }
    void makeWindowFirstResponder() override { windowIsFirstResponder_ = true; }
    // The order-front count and first-responder flag survive closing, so showing, closing and
    // showing again counts 2.
    void close() override {
        visible_ = false;
        isKey_ = false;
    }
    bool isVisible() const override { return visible_; }

    // Runs the handler directly, before returning, and does not check that the window is visible.
    void send(std::string_view action) { onAction_(action); }

    const AboutWindowContent& content() const { return content_; }
    bool isKey() const { return isKey_; }
    bool windowIsFirstResponder() const { return windowIsFirstResponder_; }
    int orderFrontCount() const { return orderFrontCount_; }

private:
    AboutWindowContent content_;
    AboutWindowFactory::ActionHandler onAction_;
    // Empty until an appearance is set, which lets a test tell "never set" from any chosen value.
    std::optional<AppearanceName> appearance_;
    bool visible_ = false;
    bool isKey_ = false;
    bool windowIsFirstResponder_ = false;
    int orderFrontCount_ = 0;
};

class FakeAboutWindows final : public AboutWindowFactory {
public:
    // The factory keeps its own reference to each window, so a test can inspect one that the code
    // has already let go.
    std::shared_ptr<AboutWindow> make(const AboutWindowContent& content, ActionHandler onAction) override {
        made_.push_back(std::make_shared<FakeAboutWindow>(content, std::move(onAction)));
        return made_.back();
    }
    const std::vector<std::shared_ptr<FakeAboutWindow>>& made() const { return made_; }
    // Null before the first window is made, so a test can check that none was opened.
    std::shared_ptr<FakeAboutWindow> last() const { return made_.empty() ? nullptr : made_.back(); }

private:
    std::vector<std::shared_ptr<FakeAboutWindow>> made_;
};

}  // namespace norv
