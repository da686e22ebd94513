#include "platform/Windows.h"

#include <gtest/gtest.h>

#include "support/FakeWindows.h"

namespace norv {
namespace {

TEST(Windows, WindowForSheetIsMainElseFirstVisibleElseNone) {
    FakeWindows windows;
    EXPECT_EQ(windows.windowForSheet(), nullptr) << "no windows";

    auto hidden = windows.add("hidden", false);
    EXPECT_EQ(windows.windowForSheet(), nullptr) << "only a hidden window";

    auto firstVisible = windows.add("first visible");
    auto secondVisible = windows.add("second visible");
    EXPECT_EQ(windows.windowForSheet(), firstVisible);

    windows.setMainWindow(secondVisible);
    EXPECT_EQ(windows.windowForSheet(), secondVisible);

    // The main window wins even while hidden, as the rule names it before visibility.
    windows.setMainWindow(hidden);
    EXPECT_EQ(windows.windowForSheet(), hidden);
}

}  // namespace
}  // namespace norv
