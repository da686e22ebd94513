#include "adapters/gtk/toolkit/GtkAlert.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "adapters/gtk/toolkit/GtkWindows.h"
#include "adapters/gtk/toolkit/JoinApplication.h"
#include "adapters/gtk/toolkit/WeakSignal.h"

namespace norv {
namespace {

using Weak = std::weak_ptr<GtkAlert>;

// Holds its own reference, so the entry pointer stays valid even if the caller keeps this handle
// longer than the alert.
class EntryField final : public AlertTextField {
public:
    explicit EntryField(GtkEntry* entry) : entry_(GTK_ENTRY(g_object_ref(entry))) {}
    ~EntryField() override { g_object_unref(entry_); }
    std::string stringValue() const override { return gtk_entry_get_text(entry_); }
    void setStringValue(std::string_view value) override { gtk_entry_set_text(entry_, std::string(value).c_str()); }

private:
    GtkEntry* entry_;
};

// Maps a value range onto GTK's fraction from 0 to 1. With a range of 0 to 200, a value of 50
// shows as 0.25, and 300 is clamped to 200 and shows as 1. A maximum below the minimum is raised
// to it, as std::clamp needs ordered bounds.
class ProgressBar final : public AlertProgressBar {
public:
    ProgressBar(GtkProgressBar* bar, double minValue, double maxValue)
        : bar_(GTK_PROGRESS_BAR(g_object_ref(bar))), min_(minValue), max_(std::max(maxValue, minValue)) {}
    ~ProgressBar() override { g_object_unref(bar_); }
    double value() const override { return value_; }
    void setValue(double value) override {
        value_ = std::clamp(value, min_, max_);
        // An empty range shows as 0 instead of dividing by zero.
        gtk_progress_bar_set_fraction(bar_, max_ > min_ ? (value_ - min_) / (max_ - min_) : 0);
    }

private:
    GtkProgressBar* bar_;
    double min_;
    double max_;
    double value_ = 0;
};

}  // namespace

std::shared_ptr<GtkAlert> GtkAlert::create() { return std::shared_ptr<GtkAlert>(new GtkAlert()); }

// Destroying takes the dialog out of GTK's list of toplevels; the unref then gives back the
// reference taken in build(). The accessory has a separate reference from its setter.
GtkAlert::~GtkAlert() {
    if (dialog_) {
        gtk_widget_destroy(GTK_WIDGET(dialog_));
        g_object_unref(dialog_);
    }
    if (accessory_) g_object_unref(accessory_);
}

void GtkAlert::setMessageText(std::string_view text) { message_ = text; }
void GtkAlert::setInformativeText(std::string_view text) { informative_ = text; }
void GtkAlert::setStyle(AlertStyle) {}
void GtkAlert::addButton(std::string_view title) { buttons_.emplace_back(title); }

std::shared_ptr<AlertTextField> GtkAlert::setTextFieldAccessory(AlertSize size, std::string_view text,
                                                                bool initialFirstResponder) {
    if (accessory_) g_object_unref(accessory_);
    GtkWidget* entry = gtk_entry_new();
    // Sinking the floating reference makes the entry ours, so it exists before build() puts it in
    // the dialog and when the alert is never shown.
    accessory_ = GTK_WIDGET(g_object_ref_sink(entry));
    gtk_entry_set_text(GTK_ENTRY(entry), std::string(text).c_str());
    // Return in the entry presses the default button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_size_request(entry, static_cast<gint>(std::lround(size.width)),
                                static_cast<gint>(std::lround(size.height)));
    // A borrowed pointer, valid because accessory_ holds the same widget.
    focusOnShow_ = initialFirstResponder ? entry : nullptr;
    return std::make_shared<EntryField>(GTK_ENTRY(entry));
}

std::shared_ptr<AlertProgressBar> GtkAlert::setProgressBarAccessory(AlertSize size, double minValue, double maxValue) {
    if (accessory_) g_object_unref(accessory_);
    GtkWidget* bar = gtk_progress_bar_new();
    accessory_ = GTK_WIDGET(g_object_ref_sink(bar));
    gtk_widget_set_size_request(bar, static_cast<gint>(std::lround(size.width)),
                                static_cast<gint>(std::lround(size.height)));
    // The pointer may name an entry that was just released with the previous accessory.
    focusOnShow_ = nullptr;
    auto handle = std::make_shared<ProgressBar>(GTK_PROGRESS_BAR(bar), minValue, maxValue);
    // The stored value starts at 0, which may lie outside the range; with a minimum of 10 this
    // makes it 10 and the bar empty.
    handle->setValue(minValue);
    return handle;
}

// Must run once per alert, as the caller stores the result in dialog_ without releasing an earlier
// one. The dialog itself is left hidden; beginSheet() or gtk_dialog_run() shows it.
GtkDialog* GtkAlert::build(GtkWindow* parent) {
    // A reference of ours: the dialog lasts as long as the alert, even if its parent goes first.
    auto* dialog = GTK_DIALOG(g_object_ref_sink(gtk_dialog_new()));
    gtk_window_set_title(GTK_WINDOW(dialog), "");
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    joinApplication(GTK_WINDOW(dialog));
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_attached_to(GTK_WINDOW(dialog), GTK_WIDGET(parent));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    GtkWidget* content = gtk_dialog_get_content_area(dialog);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    gtk_container_set_border_width(GTK_CONTAINER(content), 16);
    GtkWidget* message = gtk_label_new(nullptr);
    // Escaping keeps characters such as < and & in the message as text instead of markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", message_.c_str());
    gtk_label_set_markup(GTK_LABEL(message), markup);
    g_free(markup);
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_container_add(GTK_CONTAINER(content), message);
    if (!informative_.empty()) {
        GtkWidget* informative = gtk_label_new(informative_.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(informative), TRUE);
        gtk_container_add(GTK_CONTAINER(content), informative);
    }
    if (accessory_) gtk_container_add(GTK_CONTAINER(content), accessory_);
    // Without buttons an alert has the platform's single default button.
    const std::vector<std::string> titles = buttons_.empty() ? std::vector<std::string>{"OK"} : buttons_;
    // Added last to first, so that the first (the default) ends up where the desktop puts the
    // affirmative button, at the end of the row.
    for (std::size_t i = titles.size(); i-- > 0;) {
        // The response is the index in the order added, not the order of insertion here, so
        // answerFor() can return it unchanged.
        gtk_dialog_add_button(dialog, titles[i].c_str(), static_cast<gint>(ModalResponses::firstButton + i));
    }
    gtk_dialog_set_default_response(dialog, static_cast<gint>(ModalResponses::firstButton));
    gtk_widget_show_all(content);
    return dialog;
}

// With the buttons "Delete" and "Cancel", closing the dialog answers firstButton + 1. With no
// buttons, a close counts as the single "OK". An empty result means the response is no answer and
// the dialog must stay.
std::optional<ModalResponse> GtkAlert::answerFor(int response) const {
    if (response >= ModalResponses::firstButton &&
        response < ModalResponses::firstButton + static_cast<int>(std::max<std::size_t>(buttons_.size(), 1))) {
        return response;
    }
    if (buttons_.empty()) return ModalResponses::firstButton;
    const auto cancel = std::find(buttons_.begin(), buttons_.end(), "Cancel");
    if (cancel == buttons_.end()) return std::nullopt;
    return ModalResponses::firstButton + (cancel - buttons_.begin());
}

// An alert can be shown once: shown_ is not reset, so a later call returns without using its
// completion.
void GtkAlert::beginSheet(const std::shared_ptr<Window>& window, Completion completion) {
    if (shown_) return;
    shown_ = true;
    attached_ = true;
    completion_ = std::move(completion);
    parent_ = window;
    dialog_ = build(window ? GtkWindows::gtkWindowOf(*window) : nullptr);
    selfWhileShown_ = shared_from_this();
    connectWeak(dialog_, "response", G_CALLBACK(+[](GtkDialog*, gint response, Weak* self) {
                    if (auto alert = self->lock()) alert->responded(response);
                }),
                weak_from_this());
    // A sheet is closed by its buttons only.
    g_signal_connect(dialog_, "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show(GTK_WIDGET(dialog_));
    if (focusOnShow_) gtk_widget_grab_focus(focusOnShow_);
}

void GtkAlert::responded(int response) {
    const std::optional<ModalResponse> answer = answerFor(response);
    if (!answer) return;
    finish(*answer);
}

// The sheet leaves the screen; the dialog, and with it the accessory the program reads the
// typed text from, lasts as long as the alert.
void GtkAlert::finish(ModalResponse response) {
    // Moved into a local so that the alert lives to the end of this method, even if the completion
    // drops the last outside reference.
    auto self = std::move(selfWhileShown_);
    attached_ = false;
    if (dialog_) gtk_widget_hide(GTK_WIDGET(dialog_));
    parent_.reset();
    // The state is already cleared here, so within the completion sheetParent() is none and
    // endSheet() does nothing.
    if (Completion completion = std::move(completion_)) completion(response);
}

ModalResponse GtkAlert::runModal() {
    if (shown_) return ModalResponses::abort;
    shown_ = true;
    dialog_ = build(nullptr);
    if (focusOnShow_) gtk_widget_grab_focus(focusOnShow_);
    // A response without an answer, such as Escape when no button is titled "Cancel", runs the
    // dialog again.
    for (;;) {
        const gint response = gtk_dialog_run(dialog_);
        if (const std::optional<ModalResponse> answer = answerFor(response)) {
            // The accessory stays readable: the dialog goes with the alert.
            gtk_widget_hide(GTK_WIDGET(dialog_));
            return *answer;
        }
        if (response == GTK_RESPONSE_NONE) {  // destroyed from outside
            // Clearing the pointer keeps the destructor from destroying and releasing the dialog a
            // second time.
            g_object_unref(std::exchange(dialog_, nullptr));
            return ModalResponses::abort;
        }
    }
}

std::shared_ptr<Window> GtkAlert::sheetParent() const { return attached_ ? parent_.lock() : nullptr; }

void GtkAlert::endSheet(const std::shared_ptr<Window>& parent, ModalResponse response) {
    // A null parent is refused explicitly, because a sheet begun without a window has an empty
    // parent_ that would compare equal to it.
    if (!attached_ || !parent || parent_.lock() != parent) return;
    finish(response);
}

}  // namespace norv
