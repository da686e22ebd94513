/*
 * Drives the status item through a fake status bar and reads back what a user would see: dimming,
 * texts, visible menu titles and the menu's appearance. `create()` puts one item in the bar,
 * `show()` moves it between VPN states, and choosing a title runs the callback stored on the item.
 * The drawn mark is checked apart from the bar, by recording its path on a canvas and comparing
 * the bounds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shell/StatusItem.h"
#include "support/FakeStatusBar.h"
#include "support/RecordingPathCanvas.h"

namespace norv {
namespace {

using State = VPNManager::State;

// Rounding to four decimals lets the bounds be compared with plain equality: 2.09947 becomes
// 2.0995.
double round4(double value) { return std::round(value * 10000) / 10000; }

TEST(StatusItem, StartsDimmedAndNotConnectedWithoutDisconnect) {
    FakeStatusBar bar;
    auto item = StatusItem::create(bar);
    ASSERT_EQ(bar.items().size(), 1u);
    auto& made = *bar.items()[0];
    const auto& button = *made.fakeButton();
    EXPECT_TRUE(button.dimmed());
    EXPECT_EQ(button.toolTip(), "NORV: Not connected");
    EXPECT_EQ(button.accessibilityLabel(), "NORV: Not connected");
    ASSERT_TRUE(button.image().has_value());
    EXPECT_EQ(button.image()->width, 18);
    EXPECT_EQ(button.image()->height, 18);
    EXPECT_TRUE(button.image()->isTemplate);
    EXPECT_EQ(button.image()->accessibilityDescription, "NORV");
    // No state has been shown yet, so this is the menu as created, with Disconnect left out.
    EXPECT_EQ(made.visibleTitles(), (std::vector<std::string>{"Open NORV", "-", "Quit NORV"}));
    for (const auto& entry : made.menu().items) {
        EXPECT_TRUE(entry.keyEquivalent.empty());
        // The callbacks are still unset, yet entries other than separators already have an action;
        // what is unset is looked up when the action runs.
        EXPECT_EQ(static_cast<bool>(entry.action), !entry.isSeparator);
    }
}

TEST(StatusItem, ShowFollowsTheStateTable) {
    struct Case {
        State state;
        bool dimmed;
        std::string toolTip;
        bool disconnectShown;
    };
    // One item walks through the rows in order. Connected comes again at the end to prove that
    // dimming is lifted and Disconnect returns after having been hidden. Disconnecting shares its
    // text with disconnected.
    const Case cases[] = {
        {State::connected, false, "NORV: Connected", true},
        {State::connecting, true, "NORV: Connecting", false},
        {State::disconnected, true, "NORV: Not connected", false},
        {State::disconnecting, true, "NORV: Not connected", false},
        {State::connected, false, "NORV: Connected", true},
    };
    FakeStatusBar bar;
    auto item = StatusItem::create(bar);
    auto& made = *bar.items()[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(VPNManager::rawValue(c.state)));
        item->show(c.state);
        EXPECT_EQ(made.fakeButton()->dimmed(), c.dimmed);
        EXPECT_EQ(made.fakeButton()->toolTip(), c.toolTip);
        EXPECT_EQ(made.fakeButton()->accessibilityLabel(), c.toolTip);
        const auto titles = made.visibleTitles();
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "Disconnect") != titles.end(), c.disconnectShown);
    }
}

TEST(StatusItem, MenuItemsRunTheirCallbacksAndDoNothingWhenUnset) {
    FakeStatusBar bar;
    auto item = StatusItem::create(bar);
    auto& made = *bar.items()[0];
    made.choose("Open NORV");  // unset: nothing happens
    std::vector<std::string> ran;
    item->onOpen = [&] { ran.push_back("open"); };
    item->onDisconnect = [&] { ran.push_back("disconnect"); };
    item->onQuit = [&] { ran.push_back("quit"); };
    // Disconnect is among the visible titles only while connected, so the state is set before it
    // is chosen.
    item->show(State::connected);
    made.choose("Open NORV");
    made.choose("Disconnect");
    made.choose("Quit NORV");
    EXPECT_EQ(ran, (std::vector<std::string>{"open", "disconnect", "quit"}));
}

TEST(StatusItem, MenuTakesTheMenuBarAppearance) {
    FakeStatusBar bar;
    auto item = StatusItem::create(bar);
    auto& made = *bar.items()[0];
    made.fakeButton()->menuBarAppearance = AppearanceName::aqua;
    made.openMenu();
    EXPECT_EQ(made.menuAppearance(), AppearanceName::aqua);
    // The appearance is taken from the button at each opening, so clearing it must also clear what
    // the previous opening left on the menu.
    made.fakeButton()->menuBarAppearance = std::nullopt;
    made.openMenu();
    EXPECT_EQ(made.menuAppearance(), std::nullopt);
}

TEST(StatusItem, WithoutAButtonOnlyTheMenuIsKept) {
    FakeStatusBar bar(false);
    auto item = StatusItem::create(bar);
    auto& made = *bar.items()[0];
    item->show(State::connected);
    EXPECT_EQ(made.visibleTitles(), (std::vector<std::string>{"Open NORV", "Disconnect", "-", "Quit NORV"}));
    // A value is planted first; without it, an empty result could merely mean that opening the
    // menu had touched nothing.
    made.setMenuAppearance(AppearanceName::darkAqua);
    made.openMenu();
    EXPECT_EQ(made.menuAppearance(), std::nullopt);
}

TEST(StatusItem, MarkIsOnePolygonScaledAndCentredInItsRectangle) {
    RecordingPathCanvas canvas;
    const auto& mark = StatusItem::mark();
    ASSERT_TRUE(mark.drawingHandler(Rect{{0, 0}, {18, 18}}, canvas));
    EXPECT_EQ(canvas.points.size(), 11u);
    EXPECT_EQ(canvas.moves, 1);
    EXPECT_EQ(canvas.closes, 1);
    EXPECT_EQ(canvas.fills, std::vector<FillColor>{FillColor::black});
    const Rect bounds = canvas.bounds();
    // In the 18 by 18 square the mark is 14 high and about 13.801 wide, which leaves 2 above and
    // below and (18 - 13.801) / 2 = 2.0995 at the sides.
    EXPECT_EQ(round4(bounds.origin.x), 2.0995);
    EXPECT_EQ(round4(bounds.origin.x + bounds.size.width), 15.9005);
    EXPECT_EQ(round4(bounds.origin.y), 2.0);
    EXPECT_EQ(round4(bounds.origin.y + bounds.size.height), 16.0);

    RecordingPathCanvas wide;
    StatusItem::drawMark(Rect{{0, 0}, {40, 14}}, wide);
    // A rectangle 14 high is filled from its bottom edge at 0, and the spare width is halved: (40
    // - 13.801) / 2 = 13.0995.
    EXPECT_EQ(round4(wide.bounds().origin.x), round4((40 - 13.801052631578948) / 2));
    EXPECT_EQ(round4(wide.bounds().origin.y), 0.0);
    EXPECT_EQ(&StatusItem::mark(), &mark);
}

}  // namespace
}  // namespace norv
