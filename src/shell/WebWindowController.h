// The main window, made once at launch, with the web view controller as its content. Closing
// the window only orders it out; it can be shown again, and the controller, its web view and the
// objects behind the page live on.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/Windows.h"
#include "shell/WebViewController.h"

namespace norv {

class WebWindowController final {
public:
    static constexpr std::string_view windowTitle = "NORV";
    static constexpr std::string_view frameAutosaveName = "NORV main window";
    static constexpr Size contentSize{1120, 780};
    static constexpr Size minimumContentSize{390, 640};

    // Makes the web view controller, then the window with the controller's view as content (so
    // the web view exists and the first load has started when this returns). The window is not
    // shown yet.
    static std::shared_ptr<WebWindowController> create(std::shared_ptr<Windows> windows,
                                                       WebViewController::Ports webViewControllerPorts);
    WebWindowController(const WebWindowController&) = delete;
    WebWindowController& operator=(const WebWindowController&) = delete;

    const std::shared_ptr<WebViewController>& webViewController() const { return webViewController_; }
    const std::shared_ptr<Window>& window() const { return window_; }
    // Orders the window in front and makes it key.
    void showWindow();

private:
    WebWindowController() = default;

    std::shared_ptr<WebViewController> webViewController_;
    std::shared_ptr<Window> window_;
};

}  // namespace norv
