// Makes FakeWebViews that share one user content controller double when the configuration
// carries one, and keeps every one made.
#pragma once

#include <memory>
#include <vector>

#include "platform/WebViewFactory.h"
#include "support/FakeWebView.h"

namespace norv {

class FakeWebViewFactory final : public WebViewFactory {
public:
    std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override {
        auto controller = std::dynamic_pointer_cast<FakeWebViewUserContentController>(configuration.userContentController);
        auto view = std::make_shared<FakeWebView>(controller);
        view->setConfigurationForTesting(configuration);
        made_.push_back(view);
        return view;
    }

    const std::vector<std::shared_ptr<FakeWebView>>& made() const { return made_; }
    std::shared_ptr<FakeWebView> last() const { return made_.empty() ? nullptr : made_.back(); }

private:
    std::vector<std::shared_ptr<FakeWebView>> made_;
};

}  // namespace norv
