// An alert that records what the code put into it and how it was shown, and that a test ends:
// `press(index or title)` ends a sheet as the user would (running its completion with
// 1000 + index), and the program's own `endSheet` works as on the platform. For an app-modal
// alert the answer comes from FakeAlerts' modal responder, which may read or change the
// accessory first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Alerts.h"

namespace norv {

class FakeAlert final : public Alert {
public:
    enum class Presentation { notShown, sheet, modal };

    class TextField final : public AlertTextField {
    public:
        explicit TextField(std::string value) : value_(std::move(value)) {}
        std::string stringValue() const override { return value_; }
        void setStringValue(std::string_view value) override { value_ = value; }

    private:
        std::string value_;
    };

    class ProgressBar final : public AlertProgressBar {
    public:
        ProgressBar(double minValue, double maxValue) : min_(minValue), max_(maxValue), value_(minValue) {}
        double value() const override { return value_; }
        void setValue(double value) override;
        double minValue() const { return min_; }
        double maxValue() const { return max_; }

    private:
        double min_;
        double max_;
        double value_;
    };

    using ModalResponder = std::function<ModalResponse(FakeAlert&)>;

    explicit FakeAlert(ModalResponder modalResponder) : modalResponder_(std::move(modalResponder)) {}

    void setMessageText(std::string_view text) override { messageText_ = text; }
    void setInformativeText(std::string_view text) override { informativeText_ = text; }
    void setStyle(AlertStyle style) override { style_ = style; }
    void addButton(std::string_view title) override { buttons_.emplace_back(title); }
    std::shared_ptr<AlertTextField> setTextFieldAccessory(AlertSize size, std::string_view text,
                                                          bool initialFirstResponder) override;
    std::shared_ptr<AlertProgressBar> setProgressBarAccessory(AlertSize size, double minValue,
                                                              double maxValue) override;
    void beginSheet(const std::shared_ptr<Window>& window, Completion completion) override;
    ModalResponse runModal() override;
    std::shared_ptr<Window> sheetParent() const override { return sheetParent_; }
    void endSheet(const std::shared_ptr<Window>& parent, ModalResponse response) override;

    // What the code set.
    const std::string& messageText() const { return messageText_; }
    const std::string& informativeText() const { return informativeText_; }
    std::optional<AlertStyle> style() const { return style_; }
    const std::vector<std::string>& buttons() const { return buttons_; }
    // The accessory, when it is of that kind.
    std::shared_ptr<TextField> textField() const { return textField_; }
    std::shared_ptr<ProgressBar> progressBar() const { return progressBar_; }
    AlertSize accessorySize() const { return accessorySize_; }
    bool textFieldIsInitialFirstResponder() const { return textFieldFirstResponder_; }

    // How it was shown.
    Presentation presentation() const { return presentation_; }
    // The window it was begun on as a sheet, kept after the sheet ended.
    const std::shared_ptr<Window>& sheetWindow() const { return sheetWindow_; }
    bool hasCompletion() const { return static_cast<bool>(completion_); }
    // True while shown as a sheet that has not ended.
    bool isOpen() const { return sheetParent_ != nullptr; }
    // The response the alert ended with, none while open or never shown.
    std::optional<ModalResponse> response() const { return response_; }

    // Ends an open sheet with the button's response: 1000 + index. The button must exist (the
    // platform's single default button counts as index 0 when none was added).
    void press(std::size_t buttonIndex);
    void press(std::string_view buttonTitle);

private:
    void finish(ModalResponse response);

    ModalResponder modalResponder_;
    std::string messageText_;
    std::string informativeText_;
    std::optional<AlertStyle> style_;
    std::vector<std::string> buttons_;
    std::shared_ptr<TextField> textField_;
    std::shared_ptr<ProgressBar> progressBar_;
    AlertSize accessorySize_;
    bool textFieldFirstResponder_ = false;
    Presentation presentation_ = Presentation::notShown;
    std::shared_ptr<Window> sheetWindow_;
    std::shared_ptr<Window> sheetParent_;
    Completion completion_;
    std::optional<ModalResponse> response_;
};

}  // namespace norv
