// The main window: how it is made, its frame with and without a saved one, and its content.
#include "ShellFixture.h"

namespace norv {
namespace {

class WebWindowControllerTest : public ShellFixture {};

TEST_F(WebWindowControllerTest, MakesTheMainWindowAroundTheWebViewControllerLoadedAtOnce) {
    open();

    ASSERT_TRUE(window->creation());
    EXPECT_EQ(window->creation()->contentRect, (Rect{{0, 0}, {1120, 780}}));
    EXPECT_EQ(window->creation()->style, (WindowStyleMask{true, true, true, true}));
    EXPECT_EQ(window->creation()->backing, WindowBacking::buffered);
    EXPECT_FALSE(window->creation()->defer);
    EXPECT_EQ(window->title(), "NORV");
    EXPECT_TRUE(window->titlebarAppearsTransparent());
    EXPECT_EQ(window->titleVisibility(), WindowTitleVisibility::hidden);
    EXPECT_EQ(window->tabbingMode(), WindowTabbingMode::disallowed);
    EXPECT_FALSE(window->releasedWhenClosed());
    EXPECT_EQ(window->backgroundColor(), Color::black());
    EXPECT_EQ(window->contentMinSize(), (Size{390, 640}));
    EXPECT_EQ(window->frameAutosaveName(), "NORV main window");

    // The content is the controller's view, with the web view below the hidden overlay, and the
    // first load has started before the window is shown.
    ASSERT_EQ(window->contentView(), controller->view());
    auto root = std::dynamic_pointer_cast<FakeContainerView>(controller->view());
    ASSERT_EQ(root->subviews().size(), 2u);
    EXPECT_EQ(root->subviews()[0].view, controller->webView());
    EXPECT_EQ(root->subviews()[1].view, controller->errorView()->view());
    for (const auto& subview : root->subviews()) EXPECT_EQ(subview.placement, SubviewPlacement::fillingEdges());
    EXPECT_EQ(root->backgroundColor(), Color::black());
    EXPECT_TRUE(overlay().isHidden());
    EXPECT_EQ(loadedURLs(), Strings{productionURL});
    EXPECT_FALSE(window->isVisible());

    windowController->showWindow();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WebWindowControllerTest, ASavedFrameReplacesTheCentredDefaultFrame) {
    struct Case {
        std::optional<Rect> saved;
        Rect expected;
    };
    const Case cases[] = {
        {std::nullopt, {{(1920 - 1120) / 2.0, (1080 - 780) / 2.0}, {1120, 780}}},
        {Rect{{40, 60}, {800, 700}}, {{40, 60}, {800, 700}}},
        // A frame saved below the minimum never makes the content smaller than 390 x 640.
        {Rect{{10, 20}, {200, 300}}, {{10, 20}, {390, 640}}},
    };
    for (const Case& c : cases) {
        windows = std::make_shared<FakeWindows>();
        if (c.saved) windows->saveFrame("NORV main window", *c.saved);
        windowController.reset();
        controller.reset();
        contentController = std::make_shared<FakeWebViewUserContentController>();
        open();
        EXPECT_EQ(window->contentRect(), c.expected);
    }
}

TEST_F(WebWindowControllerTest, ClosingOnlyOrdersTheWindowOutAndKeepsThePage) {
    open();
    windowController->showWindow();
    window->close();
    EXPECT_FALSE(window->isVisible());
    windowController->showWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(webViews->made().size(), 1u);
    EXPECT_EQ(window->contentView(), controller->view());
}

}  // namespace
}  // namespace norv
