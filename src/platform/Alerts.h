// Alerts: a message, an informative text, buttons in order and an optional accessory, shown as
// a sheet on a window or run app-modal.
//
// Threading: main thread only; completions run on the main thread. An alert may be shown once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norv {

class Window;

// Which button (or which call of the program) ended an alert.
using ModalResponse = long;

namespace ModalResponses {
// The buttons answer in the order they were added: the first 1000, the second 1001, ...
inline constexpr ModalResponse firstButton = 1000;
inline constexpr ModalResponse secondButton = 1001;
inline constexpr ModalResponse thirdButton = 1002;
// Responses the program passes when it ends a sheet itself.
inline constexpr ModalResponse stop = -1000;
inline constexpr ModalResponse abort = -1001;
inline constexpr ModalResponse continue_ = -1002;
}  // namespace ModalResponses

enum class AlertStyle { warning, informational, critical };

struct AlertSize {
    double width = 0;
    double height = 0;
};

// A one-line text field shown as the alert's accessory.
class AlertTextField {
public:
    virtual ~AlertTextField() = default;
    virtual std::string stringValue() const = 0;
    virtual void setStringValue(std::string_view value) = 0;
};

// A determinate horizontal progress bar shown as the alert's accessory.
class AlertProgressBar {
public:
    virtual ~AlertProgressBar() = default;
    virtual double value() const = 0;
    // Clamped to the bar's range.
    virtual void setValue(double value) = 0;
};

class Alert {
public:
    using Completion = std::function<void(ModalResponse)>;

    virtual ~Alert() = default;

    virtual void setMessageText(std::string_view text) = 0;
    virtual void setInformativeText(std::string_view text) = 0;
    virtual void setStyle(AlertStyle style) = 0;
    // An alert without buttons shows the platform's single default button ("OK"), which
    // answers firstButton.
    virtual void addButton(std::string_view title) = 0;

    // An alert has at most one accessory; setting one replaces the one before. The handle stays
    // usable while the alert is shown, so the program can read the field or move the bar.
    virtual std::shared_ptr<AlertTextField> setTextFieldAccessory(AlertSize size, std::string_view text,
                                                                  bool initialFirstResponder) = 0;
    virtual std::shared_ptr<AlertProgressBar> setProgressBarAccessory(AlertSize size, double minValue,
                                                                      double maxValue) = 0;

    // Shows the alert as a sheet on `window` and returns at once. The completion, when given,
    // receives the response of the button that ended the sheet, or the response passed to
    // `endSheet`.
    virtual void beginSheet(const std::shared_ptr<Window>& window, Completion completion) = 0;
    // Shows the alert app-modal and returns the response of the button that ended it.
    virtual ModalResponse runModal() = 0;

    // The window this alert is attached to as a sheet; none when it is not shown as a sheet or
    // the sheet has ended.
    virtual std::shared_ptr<Window> sheetParent() const = 0;
    // Ends this alert's sheet with `response` when it is attached to `parent`; otherwise
    // nothing happens. The sheet's completion runs with `response`.
    virtual void endSheet(const std::shared_ptr<Window>& parent, ModalResponse response) = 0;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual std::shared_ptr<Alert> makeAlert() = 0;
};

}  // namespace norv
