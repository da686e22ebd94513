#include "shell/WebWindowController.h"

namespace norv {

std::shared_ptr<WebWindowController> WebWindowController::create(std::shared_ptr<Windows> windows,
                                                                 WebViewController::Ports webViewControllerPorts) {
    std::shared_ptr<WebWindowController> controller(new WebWindowController());
    controller->webViewController_ = WebViewController::create(std::move(webViewControllerPorts));

    auto window = windows->makeWindow({{0, 0}, contentSize}, {.titled = true, .closable = true, .miniaturizable = true, .resizable = true},
                                      WindowBacking::buffered, false);
    window->setTitle(windowTitle);
    window->setTitlebarAppearsTransparent(true);
    window->setTitleVisibility(WindowTitleVisibility::hidden);
    window->setTabbingMode(WindowTabbingMode::disallowed);
    window->setReleasedWhenClosed(false);
    window->setBackgroundColor(Color::black());
    // Taking the controller's view loads it: the web view is built and the first load starts.
    window->setContentView(controller->webViewController_->view());
    window->setContentMinSize(minimumContentSize);
    window->setContentSize(contentSize);
    window->center();
    // A frame saved by an earlier run replaces the size and position set above.
    window->setFrameAutosaveName(frameAutosaveName);
    controller->window_ = std::move(window);
    return controller;
}

void WebWindowController::showWindow() { window_->makeKeyAndOrderFront(); }

}  // namespace norv
