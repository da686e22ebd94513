/*
 * Drives the alert double through its ways of ending: a pressed button, a call to endSheet, and a
 * modal run answered by a registered responder. Sheets report through a completion handler that
 * the fixture collects in one vector, while a modal run hands its answer back as the return value.
 * The accessory views are checked through both the handle the caller gets and the alert the double
 * recorded.
 */
#include "support/FakeAlerts.h"

#include <gtest/gtest.h>

#include "support/FakeWindows.h"

namespace norv {
namespace {

// Other tests lean on the double behaving like the platform's sheets; these pin that down.
class FakeAlertsTest : public testing::Test {
protected:
    FakeAlerts alerts;
    FakeWindows windows;
    std::shared_ptr<FakeWindow> window = windows.add("main");
    std::vector<ModalResponse> responses;

    std::shared_ptr<Alert> sheetWithButtons() {
        auto alert = alerts.makeAlert();
        alert->setMessageText("Question");
        alert->addButton("Yes");
        alert->addButton("No");
        alert->addButton("Maybe");
        // The handler only appends, so a sheet that answered twice would show up as an extra
        // entry.
        alert->beginSheet(window, [this](ModalResponse response) { responses.push_back(response); });
        return alert;
    }
};

TEST_F(FakeAlertsTest, PressedButtonsAnswerInTheOrderAdded) {
    for (std::string title : {"Yes", "No", "Maybe"}) {
        sheetWithButtons();
        // Each round presents a new alert, which last() then finds. The answers gather across
        // rounds, giving 1000, 1001 and 1002 for the first, second and third button.
        alerts.last()->press(title);
    }
    EXPECT_EQ(responses, (std::vector<ModalResponse>{1000, 1001, 1002}));
}

TEST_F(FakeAlertsTest, ProgramEndsSheetOnlyOnItsParent) {
    auto alert = sheetWithButtons();
    EXPECT_EQ(alert->sheetParent(), window);

    // Naming a window other than the parent leaves the sheet up and its handler uncalled.
    alert->endSheet(windows.add("other"), ModalResponses::abort);
    EXPECT_TRUE(responses.empty());

    alert->endSheet(window, ModalResponses::abort);
    EXPECT_EQ(responses, std::vector<ModalResponse>{ModalResponses::abort});
    EXPECT_EQ(alert->sheetParent(), nullptr);
    EXPECT_EQ(alerts.last()->response(), ModalResponses::abort);

    alert->endSheet(window, ModalResponses::continue_);
    EXPECT_EQ(responses.size(), 1u) << "an ended sheet ends once";
}

TEST_F(FakeAlertsTest, ModalResponderSeesTheAccessoryBeforeAnswering) {
    // The responder must be in place before runModal, which returns its answer directly.
    alerts.respondToModal([](FakeAlert& alert) {
        alert.textField()->setStringValue("typed");
        return ModalResponses::secondButton;
    });
    auto alert = alerts.makeAlert();
    auto field = alert->setTextFieldAccessory({360, 24}, "proposed", true);
    EXPECT_EQ(alert->runModal(), ModalResponses::secondButton);
    EXPECT_EQ(field->stringValue(), "typed");
    EXPECT_EQ(alerts.last()->presentation(), FakeAlert::Presentation::modal);
}

TEST_F(FakeAlertsTest, ProgressBarValueStaysInItsRange) {
    auto alert = alerts.makeAlert();
    auto bar = alert->setProgressBarAccessory({300, 20}, 0, 1);
    bar->setValue(0.25);
    EXPECT_EQ(alerts.made().back()->progressBar()->value(), 0.25);
    // The range is 0 to 1, so 3 is held at the upper bound instead of being refused.
    bar->setValue(3);
    EXPECT_EQ(bar->value(), 1);
}

}  // namespace
}  // namespace norv
