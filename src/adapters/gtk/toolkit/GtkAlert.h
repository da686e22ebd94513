// `Alert` over a GtkDialog: the message in bold, the informative text below it, the accessory
// under both and the buttons in the order added, the first one the default (Return). A sheet is
// a modal dialog attached to its parent window (transient for it, destroyed with it); the
// desktop draws it over the parent. The Escape key, and closing the dialog, answer as the
// button titled "Cancel" when there is one and are ignored otherwise, as a sheet cannot be
// closed without answering.
//
// Threading: main thread only; completions run on the main thread once the dialog is off the
// screen. The accessory stays readable for as long as the alert lives.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Alerts.h"

namespace norv {

class GtkAlert final : public Alert, public std::enable_shared_from_this<GtkAlert> {
public:
    static std::shared_ptr<GtkAlert> create();
    ~GtkAlert() override;

    void setMessageText(std::string_view text) override;
    void setInformativeText(std::string_view text) override;
    void setStyle(AlertStyle style) override;
    void addButton(std::string_view title) override;
    std::shared_ptr<AlertTextField> setTextFieldAccessory(AlertSize size, std::string_view text,
                                                          bool initialFirstResponder) override;
    std::shared_ptr<AlertProgressBar> setProgressBarAccessory(AlertSize size, double minValue,
                                                              double maxValue) override;
    void beginSheet(const std::shared_ptr<Window>& window, Completion completion) override;
    ModalResponse runModal() override;
    std::shared_ptr<Window> sheetParent() const override;
    void endSheet(const std::shared_ptr<Window>& parent, ModalResponse response) override;

    // The dialog once shown, for tests; none before.
    GtkDialog* dialog() const { return dialog_; }
    // For the signal handler: a button's answer, or a close.
    void responded(int response);

private:
    GtkAlert() = default;
    GtkDialog* build(GtkWindow* parent);
    std::optional<ModalResponse> answerFor(int response) const;
    void finish(ModalResponse response);

    std::string message_;
    std::string informative_;
    std::vector<std::string> buttons_;
    GtkWidget* accessory_ = nullptr;
    GtkWidget* focusOnShow_ = nullptr;
    GtkDialog* dialog_ = nullptr;
    std::weak_ptr<Window> parent_;
    Completion completion_;
    bool shown_ = false;
    bool attached_ = false;
    // Keeps the alert alive while its sheet is up, as the platform keeps a shown alert.
    std::shared_ptr<GtkAlert> selfWhileShown_;
};

class GtkAlerts final : public AlertPresenter {
public:
    std::shared_ptr<Alert> makeAlert() override { return GtkAlert::create(); }
};

}  // namespace norv
