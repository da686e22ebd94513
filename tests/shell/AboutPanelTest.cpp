/*
 * Checks the About panel through the content it hands to a fake window, the window's state and the
 * forms its buttons open. Each test fills an AboutPanelRig first and makes the panel afterwards,
 * because the version and date lines are expected to come from the bundle and program file as the
 * rig left them. Theme changes and window actions are then sent through the doubles, and the
 * result is read back from the same window.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "shell/AboutPanel.h"
#include "shell/AboutPanelRig.h"

namespace norv {
namespace {

// Joins the runs of each item and keeps the result only for labels, so the icon and the buttons
// leave no entry. The three title runs "NORV ", "for" and " Mac" come back as the single text
// "NORV for Mac".
std::vector<std::string> labelTexts(const AboutWindowContent& content) {
    std::vector<std::string> texts;
    for (const auto& item : content.items) {
        std::string text;
        for (const auto& run : item.runs) text += run.text;
        if (item.kind == StackItem::Kind::label) texts.push_back(text);
    }
    return texts;
}

// Takes Unix seconds, while last_write_time wants the file clock, whose epoch depends on the
// standard library; from_sys converts between the two.
void setModified(const std::filesystem::path& file, std::int64_t unixSeconds) {
    using namespace std::chrono;
    std::filesystem::last_write_time(file, file_clock::from_sys(sys_seconds(seconds(unixSeconds))));
}

TEST(AboutPanel, BuildsTheStackOfTheLayout) {
    AboutPanelRig rig;
    setModified(rig.executable, 1718454600);  // 2024-06-15 12:30 UTC
    auto panel = rig.make();
    const AboutWindowContent& content = rig.windows->last()->content();

    EXPECT_EQ(content.windowTitle, "About NORV");
    EXPECT_EQ(content.contentWidth, 280);
    EXPECT_EQ(content.contentHeight, 360);
    EXPECT_EQ(content.stackWidth, 280);
    EXPECT_EQ(content.spacing, 2);
    EXPECT_EQ(content.edgeInsets, (EdgeInsets{32, 24, 24, 24}));
    // A fatal check, because the lines below index items 0 to 5 and would read past the end of a
    // shorter list.
    ASSERT_EQ(content.items.size(), 6u);

    const auto& icon = content.items[0];
    EXPECT_EQ(icon.kind, StackItem::Kind::image);
    EXPECT_EQ(icon.imageName, "AppIcon");
    EXPECT_EQ(icon.imageWidth, 128);
    EXPECT_EQ(icon.customSpacingAfter, 10);

    const std::vector<TextRun> title{{"NORV ", 20, FontWeight::semibold, false, TextColor::label},
                                     {"for", 20, FontWeight::semibold, true, TextColor::label},
                                     {" Mac", 20, FontWeight::semibold, false, TextColor::label}};
    EXPECT_EQ(content.items[1].runs, title);
    EXPECT_EQ(content.items[1].customSpacingAfter, 6);

    // The character before PM is a narrow no-break space, U+202F; an ordinary space there would
    // fail the comparison.
    EXPECT_EQ(labelTexts(content),
              (std::vector<std::string>{"NORV for Mac", "Version 1.2.3 (45)", "Jun 15, 2024, 12:30\u202fPM"}));
    EXPECT_EQ(content.items[2].runs[0].fontSize, 12);
    EXPECT_EQ(content.items[2].runs[0].color, TextColor::secondaryLabel);
    EXPECT_EQ(content.items[2].customSpacingAfter, std::nullopt);
    // The date is the last label here, so it carries the gap of 20 before "Help".
    EXPECT_EQ(content.items[3].customSpacingAfter, 20);

    EXPECT_EQ(content.items[4].buttonTitle, "Help");
    EXPECT_EQ(content.items[4].stackWidthInset, 48);
    EXPECT_EQ(content.items[4].customSpacingAfter, 8);
    EXPECT_EQ(content.items[5].buttonTitle, "Get support");
    EXPECT_EQ(content.items[5].customSpacingAfter, std::nullopt);
    // Making the panel builds its window but does not show it.
    EXPECT_FALSE(rig.windows->last()->isVisible());
}

TEST(AboutPanel, MissingVersionsReadAsQuestionMarksAndAnUnreadableDateDropsItsLine) {
    AboutPanelRig rig;
    rig.bundle->removeInfoValue("CFBundleShortVersionString");
    rig.bundle->removeInfoValue("CFBundleVersion");
    // No file was ever written at this path, so there is no modification time to read.
    rig.bundle->setExecutablePath(rig.folder.path() / "missing");
    auto panel = rig.make();
    const AboutWindowContent& content = panel->content();
    EXPECT_EQ(labelTexts(content), (std::vector<std::string>{"NORV for Mac", "Version ? (?)"}));
    // Without a date line the version line at index 2 is the last label and takes over the gap
    // that the date line has otherwise.
    EXPECT_EQ(content.items[2].customSpacingAfter, 20);  // still 20 before "Help"
    EXPECT_EQ(panel->app(), "NORV for Mac ? (?)");
}

TEST(AboutPanel, DateLineFollowsTheLocale) {
    const double when = 1718454600;
    EXPECT_EQ(AboutPanel::formatProgramDate(when, "en_US", "UTC"), "Jun 15, 2024, 12:30\u202fPM");
    EXPECT_EQ(AboutPanel::formatProgramDate(when, "de_DE", "UTC"), "15. Juni 2024, 12:30");
    // London is on summer time in June, one hour ahead of UTC, so 12:30 UTC reads 13:30.
    EXPECT_EQ(AboutPanel::formatProgramDate(when, "en_GB", "Europe/London"), "15 Jun 2024, 13:30");
}

TEST(AboutPanel, FollowsTheSystemThemeAlsoWhileHidden) {
    AboutPanelRig rig;
    auto panel = rig.make();
    auto window = rig.windows->last();
    // The rig sets no style, and that counts as light. The window is never shown in this test, so
    // each later change has to reach a hidden window.
    panel->followSystemAppearance();
    EXPECT_EQ(window->appearance(), AppearanceName::aqua);
    rig.theme->setStyle("Dark");
    EXPECT_EQ(window->appearance(), AppearanceName::darkAqua);
    rig.theme->setStyle("dark");  // only exactly "Dark" is dark
    EXPECT_EQ(window->appearance(), AppearanceName::aqua);
    // The test still holds the window, so it is the end of the panel alone that must remove the
    // theme observer.
    panel.reset();
    EXPECT_EQ(rig.theme->liveObservers(), 0u);
}

TEST(AboutPanel, EscClosesAndTheButtonsStartTheSupportFlow) {
    AboutPanelRig rig;
    auto panel = rig.make();
    auto window = rig.windows->last();
    window->makeKeyAndOrderFront();
    // The Esc key is played by sending the window its cancel action.
    window->send(AboutWindowFactory::cancelOperation);
    EXPECT_FALSE(window->isVisible());

    // The window is closed by now; the button actions still work and open one form each, in the
    // order sent.
    window->send("writeForHelp");
    window->send("writeForSupport");
    ASSERT_EQ(rig.dialogs->forms.size(), 2u);
    EXPECT_EQ(rig.dialogs->forms[0].content.messageText, "Help");
    EXPECT_EQ(rig.dialogs->forms[1].content.messageText, "Get support");
}

}  // namespace
}  // namespace norv
