// The support dialogs on GTK: modal dialogs that run their own main loop. The form is the title
// line, the e-mail field, the message box and the note, stacked from the bottom with the given
// spacing; "Send" answers the first button and is sensitive only while the rule allows it;
// "Cancel", Esc and the close button answer the second.
//
// - The field and the box carry visible labels (the field's placeholder and the box's
//   accessibility label): a GTK entry hides its placeholder while it has the focus, and the
//   form opens with the focus in it.
// - While "Send" is not available a line under the form says why (the address, the message),
//   and so does the button's tool tip. Which part fails is found by asking the rule with a
//   well-formed counterpart, so the rule stays the one the form was given.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/SupportDialogs.h"

namespace norv {

class GtkSupportDialogs final : public SupportDialogs {
public:
    static constexpr std::string_view needsEmailHint = "Enter your email address, like name@example.com.";
    static constexpr std::string_view needsMessageHint = "Write your message to send it.";
    static constexpr std::string_view needsBothHint = "Enter your email address and write your message to send it.";

    SupportFormOutcome runForm(const SupportFormContent& content, SendEnabledRule sendEnabled) override;
    void runMessage(std::string_view messageText, AppearanceName appearance) override;

    // Tests: called from the dialog's own loop once it is shown, with the dialog.
    std::function<void(GtkDialog* dialog)> onShown;

    // The parts of a form, found by their widget names.
    static GtkEntry* emailField(GtkDialog* dialog);
    static GtkTextView* messageBox(GtkDialog* dialog);
    static GtkWidget* container(GtkDialog* dialog);
    // The line that says why "Send" is not available.
    static GtkLabel* sendHint(GtkDialog* dialog);

private:
    int run(GtkDialog* dialog);
};

}  // namespace norv
