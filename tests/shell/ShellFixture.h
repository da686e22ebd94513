// The main window's tests share this fixture: the window controller over test doubles of every
// port, the VPN manager's doubles from its rig, and helpers that read the overlay and the page
// calls. `open()` makes the window controller, so a test may seed the stored environment first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/DeploymentSettings.h"
#include "platform/LocalNotificationCenter.h"
#include "shell/WebWindowController.h"
#include "support/FakeApplication.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakePopUpMenus.h"
#include "support/FakeViews.h"
#include "support/FakeWebViewFactory.h"
#include "support/TemporaryFolder.h"
#include "support/VPNManagerTestRig.h"
#include "web/EnvironmentStore.h"

namespace norv {

class SilentHaptics final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

class ShellFixture : public ::testing::Test {
protected:
    using Strings = std::vector<std::string>;

    ~ShellFixture() override {
        // The controller's VPN manager observes the rig's centre: it goes first.
        windowController.reset();
        controller.reset();
    }

    static inline const std::string productionURL = "https://" + std::string(DeploymentSettings::productionHost) + "/";

    WebViewController::Ports ports() {
        return {rig.queue,
                rig.log,
                rig.userDefaults,
                rig.notificationCenter,
                application,
                rig.alerts,
                rig.workspace,
                views,
                webViews,
                popUpMenus,
                http,
                rig.bundle,
                std::make_shared<SilentHaptics>(),
                contentController,
                rig.networkExtension,
                rig.userNotifications,
                rig.darwinNotify,
                rig.systemExtension,
                nullptr};
    }

    void storeEnvironment(const AppEnvironment& environment) {
        EnvironmentStore::setCurrent(*rig.userDefaults->standard(), environment);
    }

    // Makes the window controller; its web view exists and the first load has started.
    WebViewController& open() {
        windowController = WebWindowController::create(windows, ports());
        controller = windowController->webViewController();
        window = windows->made().back();
        return *controller;
    }

    FakeWebView& webView() const { return *webViews->last(); }
    ErrorView& overlay() const { return *controller->errorView(); }
    bool overlayShown() const { return !overlay().isHidden(); }
    // The overlay's three lines: environment, URL, message.
    Strings overlayLines() const {
        return {overlay().environmentLabel->stringValue(), overlay().urlLabel->stringValue(),
                overlay().messageLabel->stringValue()};
    }
    FakePushButton& button(std::string_view title) const { return *views->button(title); }
    std::vector<std::string> loadedURLs() const {
        std::vector<std::string> urls;
        for (const auto& request : webView().loads()) urls.push_back(request.url.absoluteString());
        return urls;
    }
    Strings shellLines() const { return rig.log->linesStartingWith("[shell]"); }

    // The page of the current document says it is ready.
    void pageSaysReady() {
        if (!webView().url()) webView().setUrl(productionURL);
        ASSERT_TRUE(webView().post(WebBridge::nativeHandlerName, {{"name", "ready"}}, true,
                                   std::string(DeploymentSettings::productionHost)));
        webView().clearEvaluatedScripts();
    }

    VPNManagerTestRig rig;
    TemporaryFolder folder;
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(rig.notificationCenter.get(), true);
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeViewFactory> views = std::make_shared<FakeViewFactory>();
    std::shared_ptr<FakeWebViewFactory> webViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<FakePopUpMenus> popUpMenus = std::make_shared<FakePopUpMenus>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folder.path());
    std::shared_ptr<FakeWebViewUserContentController> contentController =
        std::make_shared<FakeWebViewUserContentController>();
    std::shared_ptr<WebWindowController> windowController;
    std::shared_ptr<WebViewController> controller;
    std::shared_ptr<FakeWindow> window;
};

}  // namespace norv
