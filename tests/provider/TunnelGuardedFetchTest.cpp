// The page's guarded fetch while NORV is connected through the real provider: the request takes
// the desktop proxy setting that the provider points at the tunnel, so it reaches the test site
// through the VMess server, and fails once that server is gone instead of going around the
// tunnel. Everything on 127.0.0.1: the VMess server sends every connection to the test site
// whatever host was asked for, so the fetch can name an allowed host without any name lookup.
//
// As in the tunnel's end-to-end test, the provider admits only the sealed application, so the
// case lays out NORV.app around a link to this program and runs the disabled child test below
// from there.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/http/DesktopProxyResolver.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/Json.h"
#include "provider/TunnelEndToEndRig.h"
#include "support/FakeWebView.h"
#include "support/FakeWebViewUserContentController.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/TunnelApplicationRig.h"
#include "support/V2RayVMessServer.h"
#include "web/WebBridge.h"

namespace norv {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* user = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* probePath = "/probe";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A VMess server whose freedom outbound sends every connection to one loopback port.
class RedirectingVMessServer {
public:
    explicit RedirectingVMessServer(int target) : port_(freeLoopbackPort()) {
        const Json configuration{
            {"log", {{"loglevel", "info"}, {"access", (folder_ / "access.log").string()}}},
            {"inbounds", Json::array({{{"listen", "127.0.0.1"},
                                       {"port", port_},
                                       {"protocol", "vmess"},
                                       {"settings", {{"clients", Json::array({{{"id", user}, {"alterId", 0}}})}}}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"},
                                        {"settings", {{"redirect", "127.0.0.1:" + std::to_string(target)}}}}})}};
        folder_.write("server.json", configuration.dump());
        child_ = startV2Ray(folder_ / "server.json", folder_ / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (child_ > 0 && !loopbackAccepts(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RedirectingVMessServer() { stop(); }
    RedirectingVMessServer(const RedirectingVMessServer&) = delete;
    RedirectingVMessServer& operator=(const RedirectingVMessServer&) = delete;

    bool running() const { return child_ > 0 && loopbackAccepts(port_); }
    void stop() { endProcess(child_); }
    std::uint16_t port() const { return port_; }
    std::string log() const { return folder_.read("access.log") + folder_.read("server.log"); }

private:
    TemporaryFolder folder_;
    std::uint16_t port_;
    pid_t child_ = -1;
};

class NoHapticFeedback final : public HapticFeedbackPerformer {
public:
    void perform(Pattern, PerformanceTime) override {}
};

}  // namespace

// Only the case below runs this, from inside the sealed application bundle.

// The requests that reached the site but the provider's node probes, which the VMess server
// sends there too.
std::size_t fetchesAt(const LoopbackHttpServer& site) {
    std::size_t count = 0;
    for (const auto& request : site.requests()) count += request.target != probePath;
    return count;
}
TEST(TunnelGuardedFetchChild, DISABLED_Run) {
    LoopbackHttpServer site{[](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(200, "through the tunnel");
    }};
    RedirectingVMessServer vmess(site.port());
    ASSERT_TRUE(vmess.running()) << vmess.log();

    TunnelApplicationRig app;
    app.setInboundPort(static_cast<std::uint16_t>(std::stoi(environment("NORV_GUARDED_FETCH_INBOUND_PORT"))));
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->manager() != nullptr; }));
    const Json server{{"protocol", "V2RAY"}, {"name", "Loopback"}, {"city", "Here"}, {"address", "127.0.0.1"}};
    app.vpn->connect(TunnelApplicationRig::credentials(user, vmess.port()), server, "destination-1", std::nullopt);
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::connected; }))
        << "state " << VPNManager::rawValue(app.vpn->state()) << " error " << app.vpn->lastError().value_or("-");

    TemporaryFolder downloads;
    auto contentController = std::make_shared<FakeWebViewUserContentController>();
    auto view = std::make_shared<FakeWebView>(contentController);
    auto bridge = WebBridge::create({app.queue, app.log, app.defaults, std::make_shared<CurlHttpSessionFactory>(downloads.path()),
                                     app.bundle, std::make_shared<NoHapticFeedback>(), contentController, nullptr});
    bridge->webView = view;
    const std::string productionHost(DeploymentSettings::productionHost);
    view->setUrl("https://" + productionHost + "/");
    bridge->installScript(AppEnvironment::production());
    ASSERT_TRUE(view->post(WebBridge::nativeHandlerName, {{"name", "ready"}}, true, productionHost));

    const std::string url = "http://" + std::string(DeploymentSettings::apiHost) + ":" + std::to_string(site.port()) + "/check";
    // The page's answer to a fetch of the URL.
    const auto fetch = [&](const std::string& id) -> Json {
        view->clearEvaluatedScripts();
        EXPECT_TRUE(view->post(WebBridge::nativeHandlerName,
                               {{"name", "fetch"}, {"payload", {{"id", id}, {"url", url}, {"timeoutMs", 10000}}}}, true,
                               productionHost));
        const std::string prefix = "window.norv?.onFetch?.(";
        std::optional<Json> answer;
        app.runUntil([&] {
            for (const std::string& script : view->evaluatedScripts()) {
                if (script.starts_with(prefix)) answer = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
            }
            return answer.has_value();
        });
        return answer.value_or(Json());
    };
    // The desktop setting sends the URL into the tunnel's inbound and not past the machine; the
    // user's own proxy (a dead one here) is back only once the provider restored it.
    const auto proxy = DesktopProxyResolver::lookup(*Url::parse(url));
    ASSERT_TRUE(proxy.has_value());
    ASSERT_TRUE(proxy->starts_with("http://127.0.0.1:")) << *proxy;
    ASSERT_NE(*proxy, "http://127.0.0.1:" + environment("NORV_GUARDED_FETCH_USER_PROXY_PORT"));

    const Json reached = fetch("up");
    EXPECT_EQ(reached.value("ok", false), true) << reached.dump();
    EXPECT_EQ(reached.value("status", 0), 200) << reached.dump();
    EXPECT_EQ(reached.value("body", ""), "through the tunnel") << reached.dump();
    EXPECT_NE(vmess.log().find("accepted tcp:" + std::string(DeploymentSettings::apiHost) + ":" + std::to_string(site.port())),
              std::string::npos)
        << vmess.log();
    EXPECT_EQ(fetchesAt(site), 1u);

    // The tunnel's HTTP inbound answers 503 for the server it cannot reach; a provider that has
    // already let go of the tunnel leaves the user's dead proxy, which fails the transport.
    vmess.stop();
    const Json failed = fetch("down");
    ASSERT_EQ(failed.value("id", ""), "down") << failed.dump();
    if (failed.value("ok", true)) {
        EXPECT_EQ(failed.value("status", 0), 503) << failed.dump();
        EXPECT_EQ(failed.value("body", "-"), "") << failed.dump();
    } else {
        EXPECT_EQ(failed.value("error", ""), "Could not connect to the server. (-1004)") << failed.dump();
    }
    EXPECT_EQ(fetchesAt(site), 1u);

    app.vpn->disconnect();
    ASSERT_TRUE(app.runUntil([&] { return app.vpn->state() == VPNManager::State::disconnected; }));
}

namespace {

class TunnelGuardedFetchTest : public ::testing::Test {
protected:
    TunnelGuardedFetchTest() {
        // The user's own setting: a proxy on this machine that nothing answers, so that a request
        // that missed the tunnel fails here and goes nowhere else.
        std::string keyfile = "[system/proxy]\nmode='manual'\n";
        for (const char* child : {"http", "https", "socks"}) {
            keyfile += std::string("\n[system/proxy/") + child + "]\nhost='127.0.0.1'\nport=" + std::to_string(userProxyPort) + "\n";
        }
        run.root.write("config/glib-2.0/settings/keyfile", keyfile);
    }

    endtoend::SealedApplicationRun run;
    std::uint16_t userProxyPort = freeLoopbackPort();
};

TEST_F(TunnelGuardedFetchTest, AGuardedFetchGoesThroughTheTunnelAndFailsWithItsServer) {
    auto laidOut = run.layOut();
    ASSERT_TRUE(laidOut.has_value()) << laidOut.error();
    const int status = run.run("TunnelGuardedFetchChild.DISABLED_Run", "14.6",
                               {"XDG_CURRENT_DESKTOP=GNOME",
                                "NORV_GUARDED_FETCH_INBOUND_PORT=" + std::to_string(freeLoopbackPortPair()),
                                "NORV_GUARDED_FETCH_USER_PROXY_PORT=" + std::to_string(userProxyPort),
                                // Any address: the test's VMess server sends every connection to the site.
                                std::string("NORV_TUNNEL_PROBE_URL=http://127.0.0.1:9") + probePath});
    EXPECT_EQ(status, 0) << run.applicationLog();
}

}  // namespace
}  // namespace norv
