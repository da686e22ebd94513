// The page actions besides "vpn" and "fetch": opening URLs, haptics, live activity, dock, and the
// privileged ones that need a page on a host that may sign in.
#include "web/WebBridgeFixture.h"

namespace norv {
namespace {

using Lines = std::vector<std::string>;
using Pattern = HapticFeedbackPerformer::Pattern;

// Two hosts matter in these tests: the one a message comes from, and the one whose page the web
// view shows. The helpers set them separately, so a test can make them agree or differ.
class WebBridgeActionsTest : public WebBridgeFixture {
protected:
    // A page of an own host that may not sign in: it passes the gate, and the web view shows it.
    void showUntrustedPage() { show("https://" + untrustedHost() + "/x"); }
    std::string untrustedHost() const { return "other." + stagingDomain; }
    // Changes only the sender of the message. Tests pair it with `showUntrustedPage`, since the
    // privileged actions judge by the page on show.
    void nativeFromUntrusted(const std::string& name, nlohmann::json payload) {
        native(name, std::move(payload), untrustedHost());
    }
};

// The payload may be an object with "url" or the bare text. The scheme is compared without regard
// to case, and an accepted URL is handed over as it was written, capitals included. Other schemes,
// relative texts and values of the wrong type are dropped with a log line.
TEST_F(WebBridgeActionsTest, OpenURLOpensWebUrlsOnly) {
    std::vector<std::string> opened;
    bridge->onOpenURL = [&](const Url& url) { opened.push_back(url.absoluteString()); };
    const std::pair<std::optional<nlohmann::json>, std::optional<std::string>> cases[] = {
        {nlohmann::json{{"url", "https://elsewhere.example/a?b=1"}}, "https://elsewhere.example/a?b=1"},
        {nlohmann::json("HTTP://Elsewhere.example/"), "HTTP://Elsewhere.example/"},
        {nlohmann::json{{"url", "mailto:someone@norv.example"}}, std::nullopt},
        {nlohmann::json("file:///etc/passwd"), std::nullopt},
        {nlohmann::json{{"url", "javascript:alert(1)"}}, std::nullopt},
        {nlohmann::json{{"url", "not a url"}}, std::nullopt},
        {nlohmann::json{{"url", "/relative"}}, std::nullopt},
        {nlohmann::json{{"url", 5}}, std::nullopt},
        {nlohmann::json{{"href", "https://elsewhere.example/"}}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(payload ? payload->dump() : "(none)");
        // Both records are emptied for each case, so the comparison below proves exactly one call
        // or exactly one line.
        opened.clear();
        rig.log->clear();
        nativeMaybe("openURL", payload);
        if (expected) {
            EXPECT_EQ(opened, Lines{*expected});
            EXPECT_TRUE(rig.log->lines().empty());
        } else {
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(rig.log->lines(),
                      Lines{"[bridge] openURL: ignoring " + (payload ? json::serialize(*payload) : "(none)")});
        }
    }
    // Without a receiver a web URL does nothing, silently.
    bridge->onOpenURL = nullptr;
    rig.log->clear();
    // A missing receiver is not an error of the page, so unlike a refused URL it leaves no log
    // line.
    native("openURL", nlohmann::json("https://elsewhere.example/"));
    EXPECT_TRUE(rig.log->lines().empty());
}

// The exact text "selection" gives the alignment pattern, whether bare or under "style". Anything
// else, including another case, a number or no payload, still performs the generic one, so each
// call is felt once and nothing is logged.
TEST_F(WebBridgeActionsTest, HapticChoosesThePatternFromTheStyle) {
    const std::pair<std::optional<nlohmann::json>, Pattern> cases[] = {
        {nlohmann::json("selection"), Pattern::alignment},
        {nlohmann::json{{"style", "selection"}}, Pattern::alignment},
        {nlohmann::json{{"style", "light"}}, Pattern::generic},
        {nlohmann::json{{"style", "Selection"}}, Pattern::generic},
        {nlohmann::json{{"style", 1}}, Pattern::generic},
        {nlohmann::json::object(), Pattern::generic},
        {nlohmann::json(3), Pattern::generic},
        {std::nullopt, Pattern::generic},
    };
    for (const auto& [payload, pattern] : cases) {
        haptics->performed.clear();
        nativeMaybe("haptic", payload);
        EXPECT_EQ(haptics->performed, std::vector<Pattern>{pattern}) << (payload ? payload->dump() : "(none)");
    }
    EXPECT_TRUE(rig.log->lines().empty());
}

// Before "ready" the request is dropped and not queued. That differs from the refused sign-ins
// further down, whose answers wait in `pending`.
TEST_F(WebBridgeActionsTest, ActivityAnswersOnlyAReadyPage) {
    native("activity");
    EXPECT_TRUE(view->evaluatedScripts().empty());
    EXPECT_TRUE(bridge->pending().empty());
    ready();
    takeScripts();
    // The payload plays no part; the answer is a fixed script.
    native("activity", "anything");
    EXPECT_EQ(takeScripts(), Lines{std::string(WebBridge::liveActivityScript)});
}

// Without a listener the message vanishes silently. With one, a payload that isn't an object
// arrives as an empty object, so the receiver can look up keys without checking the type first.
TEST_F(WebBridgeActionsTest, DockHandsThePayloadObjectOverWhenSomeoneListens) {
    native("dock", nlohmann::json{{"badge", 2}});
    EXPECT_TRUE(rig.log->lines().empty());
    std::vector<nlohmann::json> received;
    bridge->onDock = [&](const nlohmann::json& payload) { received.push_back(payload); };
    native("dock", nlohmann::json{{"badge", 2}});
    native("dock", "not an object");
    EXPECT_EQ(received, (std::vector<nlohmann::json>{{{"badge", 2}}, nlohmann::json::object()}));
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

// Values of the wrong type count as missing. A plan of 12 is logged as an empty text and left out
// of the answer, and a missing action is logged as "?".
TEST_F(WebBridgeActionsTest, PurchaseAlwaysFailsAndTellsTrustedPagesThereIsNoStore) {
    ready();
    takeScripts();
    native("purchase", nlohmann::json{{"action", "buy"}, {"plan", "pro-yearly"}});
    native("purchase", nlohmann::json{{"plan", 12}});
    EXPECT_EQ(bridgeLines(), (Lines{"[bridge] page ready", "[bridge] purchase buy pro-yearly", "[bridge] purchase ? "}));
    Lines scripts = takeScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(argumentOf(scripts[0], "onPurchase"),
              (nlohmann::json{{"result", "failed"}, {"message", "No store on this device"}, {"plan", "pro-yearly"}}));
    EXPECT_EQ(argumentOf(scripts[1], "onPurchase"),
              (nlohmann::json{{"result", "failed"}, {"message", "No store on this device"}}));

    showUntrustedPage();
    rig.log->clear();
    // The attempt is logged before the host is checked, so a refusal leaves two lines. The page
    // does get an answer, with another message and without the plan.
    nativeFromUntrusted("purchase", nlohmann::json{{"action", "buy"}, {"plan", "pro"}});
    EXPECT_EQ(rig.log->lines(),
              (Lines{"[bridge] purchase buy pro", "[bridge] purchase: refused for host " + untrustedHost()}));
    scripts = takeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(argumentOf(scripts[0], "onPurchase"),
              (nlohmann::json{{"result", "failed"}, {"message", "This page may not buy"}}));
}

// The sender's host is not enough for a privileged action: the page on show must qualify too. The
// three calls cover another host, a view without a URL and no view at all; the last two have no
// host to name and log "?".
TEST_F(WebBridgeActionsTest, PrivilegedActionsLookAtThePageTheWebViewShows) {
    // The message passes the gate from a sign-in host, but the web view has moved elsewhere.
    std::vector<std::string> actions;
    bridge->onUpdate = [&](const std::string& action) { actions.push_back(action); };
    showUntrustedPage();
    native("update", nlohmann::json{{"action", "check"}});
    view->setUrl(std::nullopt);
    native("update", nlohmann::json{{"action", "check"}});
    bridge->webView.reset();
    native("background", nlohmann::json{{"action", "set"}, {"quitOnClose", true}});
    EXPECT_EQ(bridgeLines(), (Lines{"[bridge] update: refused for host " + untrustedHost(),
                                    "[bridge] update: refused for host ?", "[bridge] background: refused for host ?"}));
    EXPECT_TRUE(actions.empty());
    // The value is still absent, not false, so the refused call wrote nothing.
    EXPECT_EQ(rig.userDefaults->standardSuite()->boolean(WebBridge::quitOnCloseKey), std::nullopt);
}

// "check", "install" and "status" are forwarded when someone listens. All other calls are logged
// as ignored, with an empty name where the action is no string or the payload no object.
TEST_F(WebBridgeActionsTest, UpdateForwardsKnownActionsFromTrustedPages) {
    native("update", nlohmann::json{{"action", "status"}});
    EXPECT_EQ(bridgeLines(), Lines{"[bridge] update 'status' ignored"});  // nobody listens yet

    std::vector<std::string> actions;
    bridge->onUpdate = [&](const std::string& action) { actions.push_back(action); };
    rig.log->clear();
    native("update", nlohmann::json{{"action", "check"}});
    // Asking for a check does not mark the page as one that draws updates itself; by the time
    // "status" has gone through, the mark is set.
    EXPECT_FALSE(bridge->pageDrawsUpdates());
    native("update", nlohmann::json{{"action", "install"}});
    native("update", nlohmann::json{{"action", "status"}});
    EXPECT_TRUE(bridge->pageDrawsUpdates());
    native("update", nlohmann::json{{"action", "Status"}});
    native("update", nlohmann::json{{"action", true}});
    native("update", "status");
    EXPECT_EQ(actions, (Lines{"check", "install", "status"}));
    EXPECT_EQ(rig.log->lines(),
              (Lines{"[bridge] update 'Status' ignored", "[bridge] update '' ignored", "[bridge] update '' ignored"}));
    EXPECT_TRUE(view->evaluatedScripts().empty());

    // The mark is cleared first, so that a refused "status" setting it again would show.
    bridge->setPageDrawsUpdates(false);
    showUntrustedPage();
    nativeFromUntrusted("update", {{"action", "status"}});
    EXPECT_FALSE(bridge->pageDrawsUpdates());
    // Still the three from before: the refused action did not reach the listener.
    EXPECT_EQ(actions.size(), 3u);
}

// The steps build on each other through the stored value. Only "set" with a real boolean changes
// it, so the text "false", the number 0 and a "get" that carries a value leave it true. The page
// always hears what is stored, not what it sent, and so learns when its value wasn't taken.
TEST_F(WebBridgeActionsTest, BackgroundStoresABooleanAndAlwaysAnswersWithTheStoredValue) {
    ready();
    takeScripts();
    auto defaults = rig.userDefaults->standardSuite();
    const std::pair<nlohmann::json, bool> steps[] = {
        {{{"action", "set"}, {"quitOnClose", true}}, true},
        {{{"action", "set"}, {"quitOnClose", "false"}}, true},
        {{{"action", "set"}, {"quitOnClose", 0}}, true},
        {{{"action", "get"}, {"quitOnClose", false}}, true},
        {nlohmann::json::object(), true},
        {{{"action", "set"}, {"quitOnClose", false}}, false},
    };
    for (const auto& [payload, stored] : steps) {
        native("background", payload);
        // `value_or(!stored)` turns a missing value into the wrong one, so nothing stored fails
        // the check too.
        EXPECT_EQ(defaults->boolean(WebBridge::quitOnCloseKey).value_or(!stored), stored) << payload.dump();
        EXPECT_EQ(takeScripts(), Lines{background(stored)}) << payload.dump();
    }

    // A refused page changes nothing and gets no answer, not even the current value; the refusal
    // shows in the log alone.
    showUntrustedPage();
    nativeFromUntrusted("background", {{"action", "set"}, {"quitOnClose", true}});
    EXPECT_EQ(defaults->boolean(WebBridge::quitOnCloseKey), false);
    EXPECT_TRUE(view->evaluatedScripts().empty());
    EXPECT_EQ(bridgeLines().back(), "[bridge] background: refused for host " + untrustedHost());
}

// A start needs the action "start" and a nonce that is a string. Failing that, the message is only
// logged, with the action printed as JSON, or "(none)" where there is none to read.
TEST_F(WebBridgeActionsTest, AuthIgnoresMalformedStartsAndRefusesPagesThatMayNotSignIn) {
    const std::pair<nlohmann::json, std::string> ignored[] = {
        {{{"action", "start"}, {"provider", "google"}}, "[bridge] auth: ignoring action \"start\""},
        {{{"action", "start"}, {"nonce", 16}}, "[bridge] auth: ignoring action \"start\""},
        {{{"action", "stop"}, {"nonce", "n"}}, "[bridge] auth: ignoring action \"stop\""},
        {{{"action", 1}, {"nonce", "n"}}, "[bridge] auth: ignoring action 1"},
        {{{"nonce", "n"}}, "[bridge] auth: ignoring action (none)"},
        {"start", "[bridge] auth: ignoring action (none)"},
    };
    for (const auto& [payload, line] : ignored) {
        rig.log->clear();
        native("auth", payload);
        EXPECT_EQ(rig.log->lines(), Lines{line});
    }
    // A malformed start gets no answer at all, in contrast to the refusals that follow.
    EXPECT_TRUE(bridge->pending().empty());

    // Refused: the answer waits for "ready" like every page call.
    showUntrustedPage();
    rig.log->clear();
    nativeFromUntrusted("auth", {{"action", "start"}, {"provider", "apple"}, {"nonce", "0123456789abcdef"}});
    // The nonce is fine here, so a provider of the wrong type doesn't make the start malformed. It
    // is read as an empty text, logged and echoed so in the answer.
    nativeFromUntrusted("auth", {{"action", "start"}, {"provider", false}, {"nonce", "0123456789abcdef"}});
    EXPECT_EQ(rig.log->lines(), (Lines{"[bridge] auth start apple", "[bridge] auth: refused for host " + untrustedHost(),
                                       "[bridge] auth start ", "[bridge] auth: refused for host " + untrustedHost()}));
    ASSERT_EQ(bridge->pending().size(), 2u);
    EXPECT_EQ(argumentOf(bridge->pending()[0], "onAuth"),
              (nlohmann::json{{"provider", "apple"}, {"error", "unavailable"}, {"message", "this page may not sign in"}}));
    EXPECT_EQ(argumentOf(bridge->pending()[1], "onAuth"),
              (nlohmann::json{{"provider", ""}, {"error", "unavailable"}, {"message", "this page may not sign in"}}));

    // A page that may sign in starts an attempt and hears nothing from the bridge itself.
    show("https://" + productionHost + "/");
    rig.log->clear();
    native("auth", nlohmann::json{{"action", "start"}, {"provider", "google"}, {"nonce", "0123456789abcdef"}});
    EXPECT_EQ(rig.log->lines(), Lines{"[bridge] auth start google"});
    // These are the two refusals from before; the accepted start has added nothing of its own.
    EXPECT_EQ(bridge->pending().size(), 2u);
}

}  // namespace
}  // namespace norv
