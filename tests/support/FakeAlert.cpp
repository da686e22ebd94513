/*
 * Plays an alert without any user interface. A sheet stores its completion until press() or
 * endSheet() leads to finish(), which runs it; a modal run gets its response at once. Each alert
 * can be shown only once, and misuse is reported as a test failure instead of an exception.
 */
#include "support/FakeAlert.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace norv {

// With a range of 0 to 100, setting 120 stores 100.
void FakeAlert::ProgressBar::setValue(double value) { value_ = std::clamp(value, min_, max_); }

std::shared_ptr<AlertTextField> FakeAlert::setTextFieldAccessory(AlertSize size, std::string_view text,
                                                                 bool initialFirstResponder) {
    // An alert holds one accessory at a time, so setting either kind drops the other.
    progressBar_.reset();
    textField_ = std::make_shared<TextField>(std::string(text));
    accessorySize_ = size;
    textFieldFirstResponder_ = initialFirstResponder;
    return textField_;
}

std::shared_ptr<AlertProgressBar> FakeAlert::setProgressBarAccessory(AlertSize size, double minValue,
                                                                     double maxValue) {
    textField_.reset();
    textFieldFirstResponder_ = false;
    progressBar_ = std::make_shared<ProgressBar>(minValue, maxValue);
    accessorySize_ = size;
    return progressBar_;
}

void FakeAlert::beginSheet(const std::shared_ptr<Window>& window, Completion completion) {
    if (presentation_ != Presentation::notShown) {
        ADD_FAILURE() << "alert \"" << messageText_ << "\" shown twice";
        return;
    }
    if (!window) {
        ADD_FAILURE() << "alert \"" << messageText_ << "\" begun as a sheet on no window";
        return;
    }
    presentation_ = Presentation::sheet;
    sheetWindow_ = window;
    // Cleared when the sheet ends, while sheetWindow_ stays for the test to read.
    sheetParent_ = window;
    completion_ = std::move(completion);
}

ModalResponse FakeAlert::runModal() {
    if (presentation_ != Presentation::notShown) {
        ADD_FAILURE() << "alert \"" << messageText_ << "\" shown twice";
        return ModalResponses::abort;
    }
    presentation_ = Presentation::modal;
    // Without a responder from the test, the run answers as if the first button had been pressed.
    response_ = modalResponder_ ? modalResponder_(*this) : ModalResponses::firstButton;
    return *response_;
}

void FakeAlert::endSheet(const std::shared_ptr<Window>& parent, ModalResponse response) {
    // A sheet that has already ended, or another parent, is ignored without a failure.
    if (!sheetParent_ || parent != sheetParent_) {
        return;
    }
    finish(response);
}

void FakeAlert::press(std::size_t buttonIndex) {
    if (!isOpen()) {
        ADD_FAILURE() << "pressing a button of alert \"" << messageText_ << "\", which is not an open sheet";
        return;
    }
    // An alert with no buttons added still accepts index 0, counted as one default button.
    const std::size_t count = std::max<std::size_t>(buttons_.size(), 1);
    if (buttonIndex >= count) {
        ADD_FAILURE() << "alert \"" << messageText_ << "\" has no button " << buttonIndex;
        return;
    }
    // Responses are consecutive: index 2 gives firstButton + 2.
    finish(ModalResponses::firstButton + static_cast<ModalResponse>(buttonIndex));
}

void FakeAlert::press(std::string_view buttonTitle) {
    // If two buttons share a title, the first one is pressed.
    auto found = std::find(buttons_.begin(), buttons_.end(), buttonTitle);
    if (found == buttons_.end()) {
        ADD_FAILURE() << "alert \"" << messageText_ << "\" has no button \"" << buttonTitle << "\"";
        return;
    }
    press(static_cast<std::size_t>(found - buttons_.begin()));
}

void FakeAlert::finish(ModalResponse response) {
    sheetParent_.reset();
    response_ = response;
    // Taken out first: the completion may drop the last reference to this alert.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) {
        // No member may be used after this call, since the alert may be gone.
        completion(response);
    }
}

}  // namespace norv
