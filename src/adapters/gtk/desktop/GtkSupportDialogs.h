// The support dialogs on GTK: modal dialogs that run their own main loop. The form is the title
// line, the e-mail field, the message box and the note, stacked from the bottom with the given
// spacing; "Send" answers the first button and is sensitive only while the rule allows it;
// "Cancel", Esc and the close button answer the second.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/SupportDialogs.h"

namespace norv {

class GtkSupportDialogs final : public SupportDialogs {
public:
    SupportFormOutcome runForm(const SupportFormContent& content, SendEnabledRule sendEnabled) override;
    void runMessage(std::string_view messageText, AppearanceName appearance) override;

    // Tests: called from the dialog's own loop once it is shown, with the dialog.
    std::function<void(GtkDialog* dialog)> onShown;

    // The parts of a form, found by their widget names.
    static GtkEntry* emailField(GtkDialog* dialog);
    static GtkTextView* messageBox(GtkDialog* dialog);
    static GtkWidget* container(GtkDialog* dialog);

private:
    int run(GtkDialog* dialog);
};

}  // namespace norv
