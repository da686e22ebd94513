// The two application-modal dialogs of the support flow: the message form (an e-mail field, a
// message box and a note, with "Send" and "Cancel") and the one-line result message.
//
// Threading: main thread only. Both run their own event loop and return when they end.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Alerts.h"
#include "platform/Appearance.h"
#include "platform/Geometry.h"

namespace norv {

struct SupportFormContent {
    enum class Focus { emailField, messageBox };

    std::string messageText;        // the dialog's title line
    std::vector<std::string> buttons;  // in order; the first is the default
    AppearanceName appearance = AppearanceName::aqua;
    double containerWidth = 0;
    double spacing = 0;             // between the three parts, stacked from the bottom
    // A one-line field.
    std::string email;
    std::string emailPlaceholder;
    Size emailSize;
    // A scrollable plain-text box with a bezel, the system font, undo on.
    std::string message;
    std::string messageAccessibilityLabel;
    Size messageSize;
    // A wrapping label in the small system font and the secondary colour.
    std::string note;
    double noteMaxWidth = 0;
    Focus initialFocus = Focus::emailField;

    friend bool operator==(const SupportFormContent&, const SupportFormContent&) = default;
};

struct SupportFormOutcome {
    ModalResponse response = ModalResponses::secondButton;
    std::string email;    // the field's text as typed
    std::string message;  // the box's full text as typed
};

class SupportDialogs {
public:
    // Answers whether the first button is enabled for the field's and the box's texts.
    using SendEnabledRule = std::function<bool(const std::string& email, const std::string& message)>;

    virtual ~SupportDialogs() = default;
    // Asks `sendEnabled` before the form shows and again on every change of either text.
    virtual SupportFormOutcome runForm(const SupportFormContent& content, SendEnabledRule sendEnabled) = 0;
    // A message text with the platform's single default button.
    virtual void runMessage(std::string_view messageText, AppearanceName appearance) = 0;
};

}  // namespace norv
