// The bridge's tests share this fixture: a bridge wired to a fake web view showing the
// production web application, a VPN manager on test doubles, a fake HTTP port and a recording
// haptic performer, with helpers that post page messages as the page would.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/DeploymentSettings.h"
#include "foundation/Json.h"
#include "platform/HttpError.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeWebViewFactory.h"
#include "support/FakeWindows.h"
#include "support/FakeWebAuthenticationSessions.h"
#include "support/FakeWebView.h"
#include "support/TemporaryFolder.h"
#include "support/VPNManagerTestRig.h"
#include "web/WebBridge.h"

namespace norv {

class RecordingHapticFeedback final : public HapticFeedbackPerformer {
public:
    void perform(Pattern pattern, PerformanceTime) override { performed.push_back(pattern); }
    std::vector<Pattern> performed;
};

class WebBridgeFixture : public ::testing::Test {
protected:
    WebBridgeFixture() {
        bridge = WebBridge::create(
            {rig.queue, rig.log, rig.userDefaults, http, rig.bundle, haptics, contentController, nativeAuth});
        bridge->webView = view;
        show("https://" + productionHost + "/");
        bridge->installScript(AppEnvironment::production());
    }
    ~WebBridgeFixture() override {
        // A fetch's completion holds its session until it runs, and the fake's sessions share its
        // task record: end every unfinished fetch so that nothing is left holding itself.
        for (const auto& task : http->tasks()) {
            if (!task->isCompleted()) task->fail(HttpError::cancelledError());
        }
    }

    static inline const std::string productionHost{DeploymentSettings::productionHost};
    static inline const std::string stagingHost{DeploymentSettings::stagingHost};
    static inline const std::string stagingDomain{DeploymentSettings::stagingDomain};
    static inline const std::string apiHost{DeploymentSettings::apiHost};
    static inline const std::string webDomain{DeploymentSettings::webDomain};

    static std::string upper(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    // The web view's current page.
    void show(const std::string& url) { view->setUrl(url); }

    // A "native" message from the main frame of `host` (the production web-app host unless
    // given), with or without a payload.
    void native(const std::string& name, nlohmann::json payload, const std::string& host = productionHost,
                bool mainFrame = true) {
        send({{"name", name}, {"payload", std::move(payload)}}, host, mainFrame);
    }
    void native(const std::string& name) { send({{"name", name}}, productionHost, true); }
    void nativeFrom(const std::string& host, const std::string& name) { send({{"name", name}}, host, true); }
    void nativeMaybe(const std::string& name, const std::optional<nlohmann::json>& payload) {
        if (payload) {
            native(name, *payload);
        } else {
            native(name);
        }
    }
    void ready() { native("ready"); }
    void ready(nlohmann::json payload, const std::string& host = productionHost) {
        native("ready", std::move(payload), host);
    }
    void send(nlohmann::json body, const std::string& host, bool mainFrame) {
        ASSERT_TRUE(view->post(WebBridge::nativeHandlerName, std::move(body), mainFrame, host));
    }

    // What the page has been asked to evaluate so far; forgets it.
    std::vector<std::string> takeScripts() {
        std::vector<std::string> scripts = view->evaluatedScripts();
        view->clearEvaluatedScripts();
        return scripts;
    }
    std::vector<std::string> bridgeLines() const { return rig.log->linesStartingWith("[bridge]"); }

    // Makes the VPN manager, settles its first load and hands it to the bridge.
    VPNManager& attachVpn() {
        VPNManager& manager = rig.launch();
        rig.settle();
        bridge->setVpn(rig.vpn);
        return manager;
    }

    // The argument of a page call of `callback`; fails the test when the script is another.
    static nlohmann::json argumentOf(const std::string& script, const std::string& callback) {
        const std::string prefix = "window.norv?." + callback + "?.(";
        const std::string suffix = ");";
        if (!script.starts_with(prefix) || !script.ends_with(suffix)) {
            ADD_FAILURE() << "not a call of " << callback << ": " << script;
            return nullptr;
        }
        std::optional<nlohmann::json> argument =
            json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
        if (!argument) ADD_FAILURE() << "argument is no JSON: " << script;
        return argument.value_or(nullptr);
    }

    static std::string vpnState(const nlohmann::json& state) {
        return "window.norv?.onVpnState?.(" + state.dump() + ");";
    }
    static std::string background(bool quitOnClose) {
        return std::string("window.norv?.onBackground?.({\"quitOnClose\":") + (quitOnClose ? "true" : "false") + "});";
    }

    VPNManagerTestRig rig;
    TemporaryFolder folder;
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folder.path());
    std::shared_ptr<RecordingHapticFeedback> haptics = std::make_shared<RecordingHapticFeedback>();
    std::shared_ptr<FakeWebViewUserContentController> contentController =
        std::make_shared<FakeWebViewUserContentController>();
    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>(contentController);
    std::shared_ptr<FakeWebAuthenticationSessions> authSessions = std::make_shared<FakeWebAuthenticationSessions>();
    std::shared_ptr<FakeWebViewFactory> signInWebViews = std::make_shared<FakeWebViewFactory>();
    std::shared_ptr<NativeAuth> nativeAuth = NativeAuth::create(
        {rig.queue, rig.bundle, http, authSessions, rig.windows, signInWebViews, rig.workspace, nullptr, {}, {}});
    std::shared_ptr<WebBridge> bridge;
};

}  // namespace norv
