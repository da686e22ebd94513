// The curl adapter follows the desktop's proxy setting: GNOME's proxy keys, here on GSettings'
// memory backend, through GIO's resolver, with a recording proxy and the servers on 127.0.0.1.
//
// Every test of this program runs with that setting, and with proxy variables in the
// environment that name a proxy nobody listens on: curl must never read them on its own, since
// the desktop's resolver has had its say on them already.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "RecordingProxy.h"
#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/http/DesktopProxyResolver.h"
#include "platform/HttpError.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Result = Expected<HttpDataResponse, PlatformError>;
using Strings = std::vector<std::string>;

class DesktopProxyEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // Before the first request, so before any thread: GIO picks its resolver once.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::setenv(name, "http://127.0.0.1:9", 1);
        }
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    }
};
[[maybe_unused]] ::testing::Environment* const desktopProxyEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopProxyEnvironment);

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t unusedLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

struct SettingsUnref {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using Settings = std::unique_ptr<GSettings, SettingsUnref>;

// The desktop's proxy keys, put back to their defaults when the test ends.
class ProxyKeys {
public:
    ~ProxyKeys() {
        for (GSettings* settings : {proxy_.get(), http_.get(), https_.get(), socks_.get()}) {
            for (const char* key : {"mode", "ignore-hosts", "host", "port"}) {
                GSettingsSchema* schema = nullptr;
                g_object_get(settings, "settings-schema", &schema, nullptr);
                if (g_settings_schema_has_key(schema, key)) g_settings_reset(settings, key);
                g_settings_schema_unref(schema);
            }
        }
        settle();
    }
    void manual(const Strings& ignoreHosts) {
        std::vector<const char*> hosts;
        for (const auto& host : ignoreHosts) hosts.push_back(host.c_str());
        hosts.push_back(nullptr);
        g_settings_set_strv(proxy_.get(), "ignore-hosts", hosts.data());
        g_settings_set_string(proxy_.get(), "mode", "manual");
        settle();
    }
    void none() {
        g_settings_set_string(proxy_.get(), "mode", "none");
        settle();
    }
    void httpProxy(std::uint16_t port) { setHost(http_.get(), port); }
    void httpsProxy(std::uint16_t port) { setHost(https_.get(), port); }
    void socksProxy(std::uint16_t port) { setHost(socks_.get(), port); }

private:
    void setHost(GSettings* settings, std::uint16_t port) {
        g_settings_set_string(settings, "host", "127.0.0.1");
        g_settings_set_int(settings, "port", port);
        settle();
    }
    // The resolver learns of a change on the default main context.
    static void settle() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    Settings proxy_{g_settings_new("org.gnome.system.proxy")};
    Settings http_{g_settings_new("org.gnome.system.proxy.http")};
    Settings https_{g_settings_new("org.gnome.system.proxy.https")};
    Settings socks_{g_settings_new("org.gnome.system.proxy.socks")};
};

class HttpDesktopProxyTest : public ::testing::Test {
protected:
    class FileDelegate final : public HttpDownloadDelegate {
    public:
        void urlSession(HttpSession&, HttpTask&, std::int64_t, std::int64_t, std::int64_t) override {}
        void urlSession(HttpSession&, HttpTask&, const std::filesystem::path& location) override {
            std::ifstream in(location, std::ios::binary);
            content = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        void urlSession(HttpSession&, HttpTask&, const std::optional<PlatformError>& error) override {
            completed.set_value(error);
        }
        std::string content;
        std::promise<std::optional<PlatformError>> completed;
    };

    Result fetch(const std::string& url) {
        std::promise<Result> promise;
        auto future = promise.get_future();
        auto session = http.makeSession(HttpSessionConfiguration::ephemeral());
        session->dataTask(HttpRequest(*Url::parse(url)), [&promise](Result result) {
            promise.set_value(std::move(result));
        })->resume();
        if (future.wait_for(20s) != std::future_status::ready) return unexpected(PlatformError{"test", 0, "no completion"});
        return future.get();
    }
    // The downloaded file's content, or the error the download ended with.
    Expected<std::string, PlatformError> download(const std::string& url) {
        auto delegate = std::make_shared<FileDelegate>();
        auto future = delegate->completed.get_future();
        auto session = http.makeSession(HttpSessionConfiguration::ephemeral(), delegate, nullptr);
        session->downloadTask(HttpRequest(*Url::parse(url)))->resume();
        if (future.wait_for(20s) != std::future_status::ready) return unexpected(PlatformError{"test", 0, "no completion"});
        if (auto error = future.get()) return unexpected(*error);
        return delegate->content;
    }
    // Both kinds of request for the URL carried the origin's answer.
    void expectFetchAndDownloadArrive(const std::string& url) {
        const Result fetched = fetch(url);
        ASSERT_TRUE(fetched.has_value()) << fetched.error().localizedDescription;
        EXPECT_EQ(toString(fetched->data), "from the origin");
        const auto downloaded = download(url);
        ASSERT_TRUE(downloaded.has_value()) << downloaded.error().localizedDescription;
        EXPECT_EQ(*downloaded, "from the origin");
    }

    TemporaryFolder folder;
    CurlHttpSessionFactory http{folder.path()};
    ProxyKeys keys;
    RecordingProxy proxy;
    LoopbackHttpServer origin{[](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response::text(200, "from the origin");
    }};
    const std::string originAuthority = "127.0.0.1:" + std::to_string(origin.port());
};

TEST(DesktopProxyResolverChoice, TakesTheFirstAnswerCurlCanUse) {
    struct Case {
        Strings answers;
        std::optional<std::string> proxy;  // none: the request fails
    };
    const Case cases[] = {
        {{"direct://"}, ""},
        {{"http://127.0.0.1:8080"}, "http://127.0.0.1:8080"},
        {{"http://user:secret@proxy:3128"}, "http://user:secret@proxy:3128"},
        // Names resolve on the proxy's side, never around it.
        {{"socks5://127.0.0.1:1080", "socks4a://127.0.0.1:1080", "socks4://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
        {{"socks://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
        {{"SOCKS5://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
        {{"socks4a://127.0.0.1:1080"}, "socks4a://127.0.0.1:1080"},
        {{"ftp://127.0.0.1:21", "not a proxy", "https://127.0.0.1:8443", "direct://"}, "https://127.0.0.1:8443"},
        {{"ftp://127.0.0.1:21"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.empty() ? "(no answer)" : c.answers.front());
        const auto chosen = DesktopProxyResolver::choose(c.answers);
        if (c.proxy) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, *c.proxy);
        } else {
            ASSERT_FALSE(chosen.has_value());
            EXPECT_EQ(chosen.error().code, HttpError::cannotFindHost);
            EXPECT_EQ(chosen.error().domain, HttpError::domain);
        }
    }
}

TEST_F(HttpDesktopProxyTest, ManualModeSendsFetchesAndDownloadsThroughTheHttpProxy) {
    keys.httpProxy(proxy.port());
    keys.manual({});
    expectFetchAndDownloadArrive(origin.url("/feed"));
    // Sent through the proxy although the environment's no_proxy names the host.
    EXPECT_EQ(proxy.targets(), (Strings{origin.url("/feed"), origin.url("/feed")}));
    EXPECT_EQ(origin.requests().size(), 2u);
}

TEST_F(HttpDesktopProxyTest, ASocksProxyResolvesTheHostNameOnItsSide) {
    keys.socksProxy(proxy.port());
    keys.manual({});
    const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/support";
    expectFetchAndDownloadArrive(url);
    // The second request may ride the first one's connection through the proxy.
    const Strings targets = proxy.targets();
    ASSERT_FALSE(targets.empty());
    for (const std::string& target : targets) EXPECT_EQ(target, "localhost:" + std::to_string(origin.port()));
    EXPECT_EQ(origin.requests().size(), 2u);
}

TEST_F(HttpDesktopProxyTest, NoProxyModeAndIgnoredHostsGoDirect) {
    keys.httpProxy(proxy.port());
    keys.socksProxy(proxy.port());
    keys.none();
    expectFetchAndDownloadArrive(origin.url("/feed"));
    // The setting's own ignore list, as the tunnel sets it.
    keys.manual({"localhost", "127.0.0.0/8", "::1"});
    expectFetchAndDownloadArrive(origin.url("/feed"));
    expectFetchAndDownloadArrive("http://localhost:" + std::to_string(origin.port()) + "/feed");
    EXPECT_TRUE(proxy.targets().empty());
    EXPECT_EQ(origin.requests().size(), 6u);
}

TEST_F(HttpDesktopProxyTest, AProxyThatCannotBeReachedFailsTheRequestInsteadOfGoingDirect) {
    keys.httpProxy(unusedLoopbackPort());
    keys.manual({});
    for (bool viaDownload : {false, true}) {
        SCOPED_TRACE(viaDownload ? "download" : "fetch");
        const PlatformError error = viaDownload ? download(origin.url()).error() : fetch(origin.url()).error();
        EXPECT_EQ(error.domain, HttpError::domain);
        EXPECT_EQ(error.code, HttpError::cannotConnectToHost);
        EXPECT_EQ(error.localizedDescription, HttpError::description(HttpError::cannotConnectToHost));
    }
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(HttpDesktopProxyTest, AProxyThatCannotReachTheHostFailsAsTheHostDoes) {
    proxy.refuseEveryTarget();
    keys.socksProxy(proxy.port());
    keys.httpsProxy(proxy.port());
    keys.manual({});
    // A SOCKS5 refusal, and an HTTPS request's CONNECT through the HTTPS proxy answered 502.
    for (const std::string& url : {origin.url(), "https://" + originAuthority + "/"}) {
        SCOPED_TRACE(url);
        const Result fetched = fetch(url);
        ASSERT_FALSE(fetched.has_value());
        EXPECT_EQ(fetched.error().code, HttpError::cannotConnectToHost);
        EXPECT_EQ(fetched.error().localizedDescription, HttpError::description(HttpError::cannotConnectToHost));
    }
    EXPECT_EQ(proxy.targets(), (Strings{originAuthority, originAuthority}));
    EXPECT_TRUE(origin.requests().empty());
}

}  // namespace
}  // namespace norv
