/*
 * Runs alerts as sheets on a real GTK window and answers them by emitting dialog responses
 * directly, so the tests need no click and no turn of the main loop. The fixture makes and shows
 * the parent window, one helper builds an alert from button titles, and another begins it with a
 * handler that stores the response in a shared optional. The tests compare that optional with the
 * button numbers. Without a display they are skipped.
 */
#include "adapters/gtk/toolkit/GtkAlert.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include <optional>

#include "adapters/gtk/toolkit/GtkAppWindow.h"
#include "adapters/gtk/toolkit/GtkWindows.h"

namespace norv {
namespace {

class GtkAlertTest : public testing::Test {
protected:
    void SetUp() override {
        // No accessibility bridge: the test has no session bus to talk to it on.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        parent = windows->makeWindow({{0, 0}, {400, 300}}, {}, WindowBacking::buffered, false);
        parent->makeKeyAndOrderFront();
    }
    std::shared_ptr<GtkWindows> windows = std::make_shared<GtkWindows>(nullptr);
    std::shared_ptr<Window> parent;
    // Stays empty until a sheet is answered. A test that begins a second sheet resets it first, or
    // the earlier answer would pass for the new one.
    std::optional<ModalResponse> answer;

    std::shared_ptr<GtkAlert> sheet(std::vector<std::string> buttons) {
        auto alert = GtkAlert::create();
        alert->setMessageText("Custom URL");
        alert->setInformativeText("Release builds load https only.");
        for (const auto& title : buttons) alert->addButton(title);
        return alert;
    }
    void begin(GtkAlert& alert) {
        alert.beginSheet(parent, [this](ModalResponse response) { answer = response; });
    }
};

TEST_F(GtkAlertTest, SheetIsAModalDialogOfItsWindowAndAnswersWithTheButtonsNumber) {
    auto alert = sheet({"Load", "Cancel"});
    auto field = alert->setTextFieldAccessory({360, 24}, "http://localhost:8080/", true);
    begin(*alert);
    ASSERT_NE(alert->dialog(), nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert->dialog())), GtkWindows::gtkWindowOf(*parent));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert->dialog())));
    EXPECT_EQ(alert->sheetParent(), parent);

    field->setStringValue("https://example.test/");
    gtk_dialog_response(alert->dialog(), ModalResponses::firstButton);
    EXPECT_EQ(answer, ModalResponses::firstButton);
    EXPECT_EQ(field->stringValue(), "https://example.test/");
    EXPECT_EQ(alert->sheetParent(), nullptr);
}

TEST_F(GtkAlertTest, EscapeAnswersAsCancelAndIsIgnoredWithoutOne) {
    auto withCancel = sheet({"Load", "Cancel"});
    begin(*withCancel);
    // GTK emits this response when Escape or the window manager closes a dialog. It has to be
    // mapped to the button titled Cancel, here the second one.
    gtk_dialog_response(withCancel->dialog(), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(answer, ModalResponses::secondButton);

    answer.reset();
    // With no Cancel title there is nothing to map Escape to: the answer stays empty and the
    // dialog stays up until endSheet supplies a response.
    auto withoutCancel = sheet({"Install", "Later"});
    begin(*withoutCancel);
    gtk_dialog_response(withoutCancel->dialog(), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_FALSE(answer);
    EXPECT_NE(withoutCancel->dialog(), nullptr);
    withoutCancel->endSheet(parent, ModalResponses::stop);
    EXPECT_EQ(answer, ModalResponses::stop);
}

TEST_F(GtkAlertTest, AlertWithoutButtonsHasOneThatAnswersFirst) {
    auto alert = sheet({});
    begin(*alert);
    gtk_dialog_response(alert->dialog(), ModalResponses::firstButton);
    EXPECT_EQ(answer, ModalResponses::firstButton);
}

}  // namespace
}  // namespace norv
