/*
 * Checks window frames, their saving under an autosave name, and closing, on real GTK windows with
 * user defaults held in memory. The tests write a frame string under the defaults key, name the
 * window, show it and compare its frame or the stored string. GTK applies sizes and positions
 * while the main context runs, so frame checks wait for the result first.
 */
#include "adapters/gtk/toolkit/GtkAppWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include <chrono>

#include "adapters/gtk/toolkit/GtkWindows.h"
#include "support/InMemoryUserDefaults.h"

namespace norv {
namespace {

// Blocks in the default main context between checks. The 10 ms timer does nothing but wake it;
// without one, an iteration with no events could sleep past the 5 second deadline. The condition
// is tested once more at the end, so a change made by the last iteration still counts.
bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

class GtkAppWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // No accessibility bridge: the test has no session bus to talk to it on.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<GtkWindows> windows = std::make_shared<GtkWindows>(defaults);
    // The prefix "NSWindow Frame " followed by the autosave name the tests pass to
    // setFrameAutosaveName.
    const std::string frameKey = "NSWindow Frame NORV main window";

    std::shared_ptr<GtkAppWindow> makeWindow() {
        auto window = windows->makeWindow({{0, 0}, {400, 300}}, {true, true, true, true}, WindowBacking::buffered, false);
        // The factory returns the general Window, but the tests need gtkWindow(). The cast is
        // unchecked and holds only while GtkWindows makes GtkAppWindow objects.
        return std::static_pointer_cast<GtkAppWindow>(window);
    }
};

TEST_F(GtkAppWindowTest, SavedFrameReplacesTheSizeAndPlaceAndMovesAreSaved) {
    defaults->setString(frameKey, "40 50 700 600");
    auto window = makeWindow();
    window->setContentSize({1120, 780});
    window->center();
    // Naming comes after the explicit size and centring, so the saved "40 50 700 600" has to win
    // over 1120 by 780.
    ASSERT_TRUE(window->setFrameAutosaveName("NORV main window"));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(runUntil([&] { return window->frame().size.width == 700; }));
    EXPECT_EQ(window->frame(), (Rect{{40, 50}, {700, 600}}));

    gtk_window_resize(window->gtkWindow(), 640, 520);
    EXPECT_TRUE(runUntil([&] { return defaults->string(frameKey) == "40 50 640 520"; })) << *defaults->string(frameKey);
}

TEST_F(GtkAppWindowTest, AnAutosaveNameServesOneWindowAndAMalformedFrameIsIgnored) {
    // Two numbers and a word do not make a frame, so the window must keep its initial 400 by 300.
    defaults->setString(frameKey, "40 50 wide");
    auto first = makeWindow();
    auto second = makeWindow();
    ASSERT_TRUE(first->setFrameAutosaveName("NORV main window"));
    EXPECT_FALSE(second->setFrameAutosaveName("NORV main window"));
    first->makeKeyAndOrderFront();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(first->gtkWindow())); }));
    EXPECT_EQ(first->frame().size, (Size{400, 300}));
}

TEST_F(GtkAppWindowTest, CloseTellsTheDelegateAndOnlyOrdersOutAWindowThatIsKept) {
    struct Recorder : WindowDelegate {
        int closes = 0;
        void windowWillClose(Window&) override { ++closes; }
    };
    auto delegate = std::make_shared<Recorder>();
    auto window = makeWindow();
    // Keeps the window usable after closing; it is shown again below.
    window->setReleasedWhenClosed(false);
    window->setDelegate(delegate);
    window->makeKeyAndOrderFront();
    window->performClose();
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_FALSE(window->isVisible());
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace norv
