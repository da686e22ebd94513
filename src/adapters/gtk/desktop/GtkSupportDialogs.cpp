/*
 * Builds and runs two modal GTK dialogs: a support form with an address and a message, and a plain
 * message with an OK button. The form's widgets get fixed names, through which the static lookups
 * find them again in the finished dialog. While the form is open, each edit goes to the caller's
 * rule, whose answer sets the first button's sensitivity, the hint line and the tool tip. Both
 * dialogs block in `run`, and the form's texts are read after the loop ends but before the dialog
 * is destroyed.
 */
#include "adapters/gtk/desktop/GtkSupportDialogs.h"

#include <string>

#include "adapters/gtk/desktop/PanelAppearance.h"
#include "adapters/gtk/toolkit/JoinApplication.h"

namespace norv {
namespace {

// Response ids count up from this one, so the first button of a form must be the sending one.
constexpr int sendResponse = static_cast<int>(ModalResponses::firstButton);

// Searches depth first and returns the first widget with this name, `root` included, or null when
// there is none. The child list is a fresh one to free here; the widgets in it stay with their
// container.
GtkWidget* findNamed(GtkWidget* root, const char* name) {
    if (!root) return nullptr;
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* node = children; node && !found; node = node->next) found = findNamed(GTK_WIDGET(node->data), name);
    g_list_free(children);
    return found;
}

// Copies the whole buffer without invisible text. GTK hands out a newly allocated string, so it is
// freed once copied.
std::string textOf(GtkTextBuffer* buffer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

// Counterparts the rule accepts, to learn which of the two texts keeps "Send" unavailable.
constexpr const char* wellFormedEmail = "name@example.com";
constexpr const char* wellFormedMessage = "message";

// Borrows the dialog's widgets and lives on the stack of `runForm`. The "changed" handlers hold
// its address, so they must be gone before it is.
struct FormState {
    GtkDialog* dialog;
    GtkEntry* email;
    GtkTextBuffer* message;
    GtkLabel* hint;
    SupportDialogs::SendEnabledRule rule;
    void update() const {
        const std::string address = gtk_entry_get_text(email);
        const std::string text = textOf(message);
        const bool enabled = rule(address, text);
        gtk_dialog_set_response_sensitive(dialog, sendResponse, enabled ? TRUE : FALSE);
        std::string_view why;
        if (!enabled) {
            const bool emailFails = !rule(address, wellFormedMessage);
            const bool messageFails = !rule(wellFormedEmail, text);
            why = emailFails && messageFails ? GtkSupportDialogs::needsBothHint
                  : emailFails               ? GtkSupportDialogs::needsEmailHint
                                             : GtkSupportDialogs::needsMessageHint;
        }
        // A string view does not promise a terminating zero, which GTK needs. When sending is
        // enabled the view is empty, and the line is cleared.
        const std::string shown(why);
        gtk_label_set_text(hint, shown.c_str());
        // There is no such widget when the form was given no buttons. A null text removes the tool
        // tip.
        if (GtkWidget* send = gtk_dialog_get_widget_for_response(dialog, sendResponse)) {
            gtk_widget_set_tooltip_text(send, shown.empty() ? nullptr : shown.c_str());
        }
    }
};

// The mnemonic widget ties the label to its field, so that assistive technology can name the field
// by it.
GtkWidget* fieldLabel(const std::string& text, GtkWidget* field) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
    return label;
}

// A label above its field, as one part of the form.
GtkWidget* labelled(const std::string& text, GtkWidget* field, GtkWidget* shown) {
    // `field` is what the label names and `shown` is what gets packed. They differ for the
    // message, where the text view sits inside a scroller.
    GtkWidget* part = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(part), fieldLabel(text, field), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(part), shown, FALSE, FALSE, 0);
    return part;
}

GtkWidget* titleLabel(std::string_view text) {
    GtkWidget* label = gtk_label_new(std::string(text).c_str());
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the attribute and the label takes a reference of its own to the list, so
    // only the list is released here.
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    return label;
}

}  // namespace

// The lookups answer null for a dialog without that part, such as the one of `runMessage`; the GTK
// cast macros pass a null through.
GtkEntry* GtkSupportDialogs::emailField(GtkDialog* dialog) {
    return GTK_ENTRY(findNamed(GTK_WIDGET(dialog), "norv-support-email"));
}
GtkTextView* GtkSupportDialogs::messageBox(GtkDialog* dialog) {
    return GTK_TEXT_VIEW(findNamed(GTK_WIDGET(dialog), "norv-support-message"));
}
GtkWidget* GtkSupportDialogs::container(GtkDialog* dialog) { return findNamed(GTK_WIDGET(dialog), "norv-support-form"); }
GtkLabel* GtkSupportDialogs::sendHint(GtkDialog* dialog) {
    return GTK_LABEL(findNamed(GTK_WIDGET(dialog), "norv-support-send-hint"));
}

// Runs the dialog's own loop and returns the raw GTK response, which is negative when the dialog
// is closed or Esc is pressed.
int GtkSupportDialogs::run(GtkDialog* dialog) {
    if (onShown) {
        // The hook is copied, so a later change of `onShown` does not affect this dialog. The
        // signal connection owns the pair and frees it, with the copy, when the handler goes away
        // with the dialog.
        auto* hook = new std::function<void(GtkDialog*)>(onShown);
        auto* target = new std::pair<std::function<void(GtkDialog*)>*, GtkDialog*>(hook, dialog);
        g_signal_connect_data(dialog, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                  // "map" comes while `gtk_dialog_run` is still showing the
                                  // dialog, before it listens for responses. The idle call puts
                                  // the hook off until the loop runs, so that a response given by
                                  // the hook ends it.
                                  g_idle_add(
                                      [](gpointer pair) -> gboolean {
                                          auto* p = static_cast<std::pair<std::function<void(GtkDialog*)>*, GtkDialog*>*>(pair);
                                          (*p->first)(p->second);
                                          return G_SOURCE_REMOVE;
                                      },
                                      data);
                              }),
                              target,
                              [](gpointer data, GClosure*) {
                                  auto* p = static_cast<std::pair<std::function<void(GtkDialog*)>*, GtkDialog*>*>(data);
                                  delete p->first;
                                  delete p;
                              },
                              GConnectFlags(0));
    }
    return gtk_dialog_run(dialog);
}

// The order matters: widgets, buttons, state, handlers, then the loop. `sendEnabled` is moved into
// the state and is not to be used after that.
SupportFormOutcome GtkSupportDialogs::runForm(const SupportFormContent& content, SendEnabledRule sendEnabled) {
    GtkWidget* widget = gtk_dialog_new();
    GtkDialog* dialog = GTK_DIALOG(widget);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_title(GTK_WINDOW(dialog), content.messageText.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    joinApplication(GTK_WINDOW(dialog));
    PanelAppearance::apply(widget, content.appearance);

    GtkWidget* area = gtk_dialog_get_content_area(dialog);
    gtk_container_set_border_width(GTK_CONTAINER(area), 16);
    gtk_box_set_spacing(GTK_BOX(area), 12);
    gtk_box_pack_start(GTK_BOX(area), titleLabel(content.messageText), FALSE, FALSE, 0);

    const int spacing = static_cast<int>(content.spacing);
    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_set_name(form, "norv-support-form");
    // A height of -1 leaves the height to the contents; only the width is fixed.
    gtk_widget_set_size_request(form, static_cast<int>(content.containerWidth), -1);

    GtkWidget* email = gtk_entry_new();
    gtk_widget_set_name(email, "norv-support-email");
    gtk_entry_set_text(GTK_ENTRY(email), content.email.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(email), content.emailPlaceholder.c_str());
    gtk_widget_set_size_request(email, static_cast<int>(content.emailSize.width), static_cast<int>(content.emailSize.height));
    // Enter in the address field must not send the form, although sending is the dialog's default
    // response.
    gtk_entry_set_activates_default(GTK_ENTRY(email), FALSE);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    // The text never scrolls sideways. It has to wrap, and the wrap mode below breaks even a word
    // longer than the line, which would otherwise widen the box.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroller, static_cast<int>(content.messageSize.width),
                                static_cast<int>(content.messageSize.height));
    GtkWidget* message = gtk_text_view_new();
    gtk_widget_set_name(message, "norv-support-message");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(message), GTK_WRAP_WORD_CHAR);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(message));
    gtk_text_buffer_set_text(buffer, content.message.c_str(), -1);
    atk_object_set_name(gtk_widget_get_accessible(message), content.messageAccessibilityLabel.c_str());
    gtk_container_add(GTK_CONTAINER(scroller), message);

    GtkWidget* note = gtk_label_new(content.note.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_label_set_max_width_chars(GTK_LABEL(note), 1);  // wraps at the container's width
    gtk_widget_set_size_request(note, static_cast<int>(content.noteMaxWidth), -1);
    gtk_style_context_add_class(gtk_widget_get_style_context(note), "dim-label");
    PangoAttrList* small = pango_attr_list_new();
    pango_attr_list_insert(small, pango_attr_scale_new(PANGO_SCALE_SMALL));
    gtk_label_set_attributes(GTK_LABEL(note), small);
    pango_attr_list_unref(small);

    gtk_box_pack_start(GTK_BOX(form), labelled(content.emailPlaceholder, email, email), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form), labelled(content.messageAccessibilityLabel, message, scroller), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form), note, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), form, FALSE, FALSE, 0);

    GtkWidget* hint = gtk_label_new("");
    gtk_widget_set_name(hint, "norv-support-send-hint");
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    // As with the note, a natural width of one character makes the text wrap at the requested
    // width, so a longer hint adds lines and does not widen the dialog.
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 1);
    gtk_widget_set_size_request(hint, static_cast<int>(content.containerWidth), -1);
    gtk_style_context_add_class(gtk_widget_get_style_context(hint), "dim-label");
    gtk_box_pack_start(GTK_BOX(area), hint, FALSE, FALSE, 0);

    // Button i answers `sendResponse` + i: with two buttons the first answers `sendResponse` and
    // the second the next number.
    for (std::size_t i = 0; i < content.buttons.size(); ++i) {
        gtk_dialog_add_button(dialog, content.buttons[i].c_str(), sendResponse + static_cast<int>(i));
    }
    gtk_dialog_set_default_response(dialog, sendResponse);

    // Made after the buttons, because `update` looks up the sending button. The first call sets
    // the state for the texts the form opens with, before any edit.
    FormState state{dialog, GTK_ENTRY(email), buffer, GTK_LABEL(hint), std::move(sendEnabled)};
    state.update();
    // The swapped connection passes the state as the handler's first argument, which is why the
    // lambda takes nothing else.
    const gulong emailChanged = g_signal_connect_swapped(email, "changed", G_CALLBACK(+[](FormState* s) { s->update(); }), &state);
    const gulong messageChanged =
        g_signal_connect_swapped(buffer, "changed", G_CALLBACK(+[](FormState* s) { s->update(); }), &state);

    // Shows the contents only. The dialog itself is left to `gtk_dialog_run`, so that it is mapped
    // after `run` has connected its hook.
    gtk_widget_show_all(area);
    gtk_widget_grab_focus(content.initialFocus == SupportFormContent::Focus::messageBox ? message : email);

    const int response = run(dialog);
    // The handlers point at `state`, a local, and are taken off while the entry and the buffer
    // still exist.
    g_signal_handler_disconnect(email, emailChanged);
    g_signal_handler_disconnect(buffer, messageChanged);
    SupportFormOutcome outcome;
    // Every response but the first button's, the negative ones for closing included, counts as the
    // second button.
    outcome.response = response == sendResponse ? ModalResponses::firstButton : ModalResponses::secondButton;
    outcome.email = gtk_entry_get_text(GTK_ENTRY(email));
    outcome.message = textOf(buffer);
    // Last, because the texts above are read from widgets that go with the dialog.
    gtk_widget_destroy(widget);
    return outcome;
}

void GtkSupportDialogs::runMessage(std::string_view messageText, AppearanceName appearance) {
    // The text is an argument of "%s" and not the format itself, so a percent sign in it is shown
    // as it is.
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               std::string(messageText).c_str());
    gtk_dialog_add_button(GTK_DIALOG(widget), "OK", sendResponse);
    gtk_window_set_title(GTK_WINDOW(widget), "NORV");
    joinApplication(GTK_WINDOW(widget));
    PanelAppearance::apply(widget, appearance);
    // The response is not looked at: OK, Esc and closing all just end the dialog.
    run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
}

}  // namespace norv
