// The bridge's gate, the "log" handler, malformed and unknown messages, "ready" and the queue of
// page calls, script installation and failed evaluations.
#include "web/WebBridgeFixture.h"

#include "foundation/LogText.h"

namespace norv {
namespace {

using Lines = std::vector<std::string>;

// Posts page messages through the fake web view and checks the bridge's log lines, its flags and
// the scripts it asks the page to evaluate. A message first passes a gate on its frame and host. A
// "log" body then goes to the log, while a "native" one is matched by name, and "ready" opens the
// way for page calls. Until then calls wait in pending(), which "ready" empties before its own
// answers follow. The table-driven tests run all rows against one bridge, so state that would leak
// into the next row is reset in the loop or is part of what is tested.
class WebBridgeGateTest : public WebBridgeFixture {};

TEST_F(WebBridgeGateTest, RegistersBothHandlersWithoutBeingKeptAliveByThem) {
    EXPECT_EQ(contentController->handlerNames(), (Lines{"log", "native"}));
    // After the reset, an expired pointer proves that neither the content controller nor the web
    // view owns the bridge; a strong reference in a handler would keep it alive here.
    std::weak_ptr<WebBridge> weak = bridge;
    bridge.reset();
    EXPECT_TRUE(weak.expired());
    // The forwarders stay registered and do nothing once the bridge is gone.
    native("ready");
    EXPECT_TRUE(view->evaluatedScripts().empty());
    EXPECT_TRUE(rig.log->lines().empty());
}

// One message and its expected fate. With a dropped line the log must hold exactly that line;
// without one the message must take effect.
struct GateCase {
    std::string handler;
    std::string host;
    bool mainFrame;
    std::optional<AppEnvironment> environment;  // production unless given
    std::optional<std::string> droppedLine;     // none: accepted
};

TEST_F(WebBridgeGateTest, AcceptsOnlyTheMainFrameOfAnOwnHost) {
    const Url localhost = *Url::parse("http://localhost:8080/");
    const GateCase cases[] = {
        {"native", productionHost, true, std::nullopt, std::nullopt},
        {"native", "Sub." + webDomain, true, std::nullopt, std::nullopt},
        {"native", "preview." + stagingDomain, true, std::nullopt, std::nullopt},
        {"native", productionHost, false, std::nullopt,
         "[bridge] dropped 'native' from " + productionHost + " (main frame: false)"},
        {"log", productionHost, false, std::nullopt,
         "[bridge] dropped 'log' from " + productionHost + " (main frame: false)"},
        {"native", "evil.example", true, std::nullopt, "[bridge] dropped 'native' from evil.example (main frame: true)"},
        {"native", "evil" + webDomain, true, std::nullopt,
         "[bridge] dropped 'native' from evil" + webDomain + " (main frame: true)"},
        {"native", "", true, std::nullopt, "[bridge] dropped 'native' from  (main frame: true)"},
        {"native", "localhost", true, std::nullopt, "[bridge] dropped 'native' from localhost (main frame: true)"},
        {"native", "localhost", true, AppEnvironment::custom(localhost), std::nullopt},
        {"native", "127.0.0.1", true, AppEnvironment::custom(localhost),
         "[bridge] dropped 'native' from 127.0.0.1 (main frame: true)"},
        {"native", stagingHost, true, AppEnvironment::bundled(), std::nullopt},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.handler + " from " + c.host);
        // Installing the script also sets which environment host the gate admits, so each row
        // installs its own, or the localhost of an earlier row would still be let in.
        bridge->installScript(c.environment.value_or(AppEnvironment::production()));
        // An accepted row leaves the flag true, which would fail the check of the next dropped
        // row.
        bridge->setPageReady(false);
        rig.log->clear();
        // "ready" serves as the probe because its effect can be read back from pageReady().
        nlohmann::json body = {{"name", "ready"}};
        ASSERT_TRUE(view->post(c.handler, body, c.mainFrame, c.host));
        if (c.droppedLine) {
            EXPECT_EQ(rig.log->lines(), Lines{*c.droppedLine});
            EXPECT_FALSE(bridge->pageReady());
        } else if (c.handler == "native") {
            EXPECT_TRUE(bridge->pageReady());
        }
    }
}

TEST_F(WebBridgeGateTest, LogHandlerWritesTheBodyOnOneLine) {
    view->post("log", "hello", true, productionHost);
    view->post("log", "two\nlines \"quoted\"", true, productionHost);
    // Bodies are written as compact JSON, strings included, so a line break turns into a backslash
    // and an n and cannot start a second log line.
    view->post("log", {{"level", "warn"}, {"n", 2}}, true, productionHost);
    EXPECT_EQ(rig.log->lines(), (Lines{"[web] \"hello\"", R"([web] "two\nlines \"quoted\"")",
                                       R"([web] {"level":"warn","n":2})"}));
    EXPECT_FALSE(bridge->pageReady());
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

TEST_F(WebBridgeGateTest, APageLogMessageIsCutAtTheLengthOfOneOutsideText) {
    view->post("log", std::string(100 * 1024 * 1024, 'x') + "\u2028", true, productionHost);
    ASSERT_EQ(rig.log->lines().size(), 1u);
    // The limit counts bytes and includes the prefix: "[web] " and the opening quote take 7, the
    // x's fill the rest. The reported size is that of the whole line before the cut: 6 for the
    // prefix, 2 quotes, 104857600 x's and 3 for U+2028 in UTF-8, which makes 104857611.
    const std::string expected = "[web] \"" + std::string(LogText::textLimit - 7, 'x') + "\u2026[cut: 104857611 bytes]";
    // Compared with == inside EXPECT_TRUE so that a failure prints a size and the last 40 bytes
    // instead of both long texts.
    EXPECT_TRUE(rig.log->lines()[0] == expected) << rig.log->lines()[0].size() << " bytes, ending "
                                                 << rig.log->lines()[0].substr(rig.log->lines()[0].size() - 40);
}

TEST_F(WebBridgeGateTest, MalformedAndUnknownMessagesAreLoggedAndChangeNothing) {
    // Malformed means that the body is no object or has no string under "name". Any other name is
    // merely unknown, and names match exactly: "Ready" and "ready " are not "ready". A missing
    // payload is logged as (none), an explicit null as null.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {"ready", "[bridge] malformed native message: \"ready\""},
        {nullptr, "[bridge] malformed native message: null"},
        {nlohmann::json::array({"ready"}), "[bridge] malformed native message: [\"ready\"]"},
        {{{"payload", {{"staff", true}}}}, "[bridge] malformed native message: {\"payload\":{\"staff\":true}}"},
        {{{"name", 1}}, "[bridge] malformed native message: {\"name\":1}"},
        {{{"name", nullptr}}, "[bridge] malformed native message: {\"name\":null}"},
        {{{"name", "Ready"}}, "[bridge] native message 'Ready' payload=(none)"},
        {{{"name", "ready "}}, "[bridge] native message 'ready ' payload=(none)"},
        {{{"name", "teleport"}, {"payload", {{"to", "moon\n"}}}},
         R"([bridge] native message 'teleport' payload={"to":"moon\n"})"},
        {{{"name", "teleport"}, {"payload", nullptr}}, "[bridge] native message 'teleport' payload=null"},
    };
    for (const auto& [body, line] : cases) {
        rig.log->clear();
        view->post("native", body, true, productionHost);
        EXPECT_EQ(rig.log->lines(), Lines{line});
    }
    EXPECT_FALSE(bridge->pageReady());
    EXPECT_TRUE(view->evaluatedScripts().empty());
    EXPECT_TRUE(bridge->pending().empty());
}

TEST_F(WebBridgeGateTest, ReadyAnswersWithLiveActivityAndBackground) {
    ready();
    EXPECT_TRUE(bridge->pageReady());
    EXPECT_EQ(bridgeLines(), Lines{"[bridge] page ready"});
    EXPECT_EQ(takeScripts(), (Lines{std::string(WebBridge::liveActivityScript), background(false)}));
    // The check above compares the constant with itself, so the text the page really receives is
    // pinned here.
    EXPECT_EQ(WebBridge::liveActivityScript,
              "window.norv?.onLiveActivity?.({\"enabled\":false,\"available\":false,\"reason\":\"macOS\"});");
}

TEST_F(WebBridgeGateTest, ReadyWithVpnPushesTheStateFirst) {
    // Attached before "ready", the manager adds no call of its own to the queue: exactly one state
    // push is expected below.
    attachVpn();
    rig.userDefaults->standardSuite()->setBoolean(WebBridge::quitOnCloseKey, true);
    ready();
    EXPECT_EQ(takeScripts(), (Lines{vpnState({{"status", "disconnected"}}), std::string(WebBridge::liveActivityScript),
                                    background(true)}));
}

struct StaffCase {
    // A bare host without scheme, posted as the sender of the message.
    std::string origin;
    std::optional<nlohmann::json> payload;
    bool staff;
};

TEST_F(WebBridgeGateTest, StaffNeedsASignInHostAndTheBooleanTrue) {
    const StaffCase cases[] = {
        {productionHost, nlohmann::json{{"staff", true}}, true},
        {"preview." + stagingHost, nlohmann::json{{"staff", true}}, true},
        {productionHost, nlohmann::json{{"staff", false}}, false},
        {productionHost, nlohmann::json{{"staff", "true"}}, false},
        {productionHost, nlohmann::json{{"staff", 1}}, false},
        {productionHost, nlohmann::json::array({true}), false},
        {productionHost, std::nullopt, false},
        // Below the staging hosting domain: through the gate, but no sign-in rights.
        {"other." + stagingDomain, nlohmann::json{{"staff", true}}, false},
        {stagingHost, nlohmann::json{{"staff", true}}, false},
    };
    // The staff flag is deliberately not reset between rows: the third row follows two that
    // granted it, so it also shows that a later "ready" without the right takes it back.
    for (const StaffCase& c : cases) {
        SCOPED_TRACE(c.origin + " " + (c.payload ? c.payload->dump() : "(none)"));
        rig.log->clear();
        if (c.payload) {
            ready(*c.payload, c.origin);
        } else {
            // Sends no "payload" key at all, which differs from sending a null payload.
            nativeFrom(c.origin, "ready");
        }
        EXPECT_EQ(bridge->staff(), c.staff);
        EXPECT_EQ(bridgeLines(), Lines{c.staff ? "[bridge] page ready (staff)" : "[bridge] page ready"});
    }
}

TEST_F(WebBridgeGateTest, CallsWaitForReadyInOrderAcrossDocuments) {
    bridge->evaluate("first();");
    bridge->evaluate("second();");
    // A navigation: the next document must receive them.
    bridge->setPageReady(false);
    bridge->setPageDrawsUpdates(false);
    // Waiting calls are not tied to the generation they were made in: the first two survive this
    // step and keep their place before the third.
    bridge->setDocumentGeneration(bridge->documentGeneration() + 1);
    bridge->evaluate("third();");
    EXPECT_TRUE(view->evaluatedScripts().empty());
    EXPECT_EQ(bridge->pending(), (Lines{"first();", "second();", "third();"}));

    ready();
    EXPECT_TRUE(bridge->pending().empty());
    // The waiting calls come first, in the order they were made, and only then the answers to
    // "ready" itself.
    EXPECT_EQ(takeScripts(), (Lines{"first();", "second();", "third();", std::string(WebBridge::liveActivityScript),
                                    background(false)}));
    bridge->evaluate("now();");
    EXPECT_EQ(takeScripts(), Lines{"now();"});
}

TEST_F(WebBridgeGateTest, CallsWaitWhileTheWebViewIsGone) {
    ready();
    // Discards the answers to "ready" so that they cannot be mistaken for later calls.
    takeScripts();
    std::weak_ptr<FakeWebView> weakView = view;
    auto kept = view;
    view.reset();
    kept.reset();
    // The bridge holds its web view weakly; otherwise the view would still exist and the call
    // below would be evaluated, not queued.
    ASSERT_TRUE(weakView.expired());
    // The page is still marked ready at this point, so it is the missing view alone that makes the
    // call wait.
    bridge->evaluate("later();");
    EXPECT_EQ(bridge->pending(), Lines{"later();"});

    // The new view shares the content controller, where the bridge's handlers are registered, so
    // its messages reach the same bridge.
    view = std::make_shared<FakeWebView>(contentController);
    bridge->webView = view;
    bridge->setPageReady(false);
    ready();
    EXPECT_EQ(takeScripts().front(), "later();");
}

TEST_F(WebBridgeGateTest, FailedEvaluationIsLoggedAndDropped) {
    ready();
    // Set after "ready" so that its own two calls do not fail: a single failure line is expected
    // below.
    view->setEvaluationError(PlatformError{"WKErrorDomain", 4, "A JavaScript exception occurred"});
    bridge->evaluate("throw 1;");
    // The answer comes later, on its own turn.
    EXPECT_EQ(bridgeLines(), Lines{"[bridge] page ready"});
    view->finishEvaluations();
    EXPECT_EQ(bridgeLines(),
              (Lines{"[bridge] page ready", "[bridge] evaluateJavaScript failed: A JavaScript exception occurred"}));
    // A failed call is not put back in the queue, so a script that throws is not tried again on
    // the next "ready".
    EXPECT_TRUE(bridge->pending().empty());

    // A completion arriving after the bridge is gone does nothing.
    bridge->evaluate("throw 2;");
    rig.log->clear();
    bridge.reset();
    view->finishEvaluations();
    EXPECT_TRUE(rig.log->lines().empty());
}

TEST_F(WebBridgeGateTest, InstallScriptReplacesTheUserScriptAndFollowsTheEnvironment) {
    const AppEnvironment custom = AppEnvironment::custom(*Url::parse("http://LocalHost:8080/"));
    bridge->installScript(custom);
    // The host is lowercased and loses its port, so it can be compared with the bare host of a
    // message.
    EXPECT_EQ(bridge->environmentHost(), "localhost");
    // The fixture has already installed the production script; a count of one shows that it was
    // replaced, not added to.
    ASSERT_EQ(contentController->userScripts().size(), 1u);
    const WebViewUserScript& script = contentController->userScripts().front();
    EXPECT_EQ(script.source, WebBridge::injectedSource(custom, *rig.bundle));
    // Document start runs the script before the page's own, and the main-frame limit matches the
    // gate, which drops messages from other frames.
    EXPECT_EQ(script.injectionTime, WebViewUserScript::InjectionTime::atDocumentStart);
    EXPECT_TRUE(script.forMainFrameOnly);

    bridge->installScript(AppEnvironment::bundled());
    // The bundled environment has no host of its own, and the localhost of the custom one must not
    // linger.
    EXPECT_EQ(bridge->environmentHost(), std::nullopt);
    EXPECT_EQ(contentController->userScripts().size(), 1u);
    EXPECT_EQ(contentController->removeAllCount(), 3);  // the fixture's install, then these two
}

}  // namespace
}  // namespace norv
