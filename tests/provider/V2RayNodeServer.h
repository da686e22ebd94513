// A node of the test's own in the forms the tunnel meets: Debian's v2ray with one VMess or VLESS
// inbound on 127.0.0.1 at a free port, over TCP or WebSocket, in the clear or behind TLS with a
// certificate the test made, a freedom outbound and an access log, in a temporary folder.
// Header-only, like the VMess server it builds on; for tests on loopback only.
#pragma once

#include <optional>
#include <string>

#include "support/V2RayVMessServer.h"

namespace norv {

class V2RayNodeServer {
public:
    struct Options {
        std::string protocol = "vmess";  // or "vless"
        std::string network = "tcp";     // or "ws"
        std::string userId;
        // PEM of the certificate chain and the key; none: no TLS.
        std::optional<std::pair<std::string, std::string>> tls;
    };

    explicit V2RayNodeServer(Options options) : options_(std::move(options)), port_(freeLoopbackPort()) {
        using Json = nlohmann::json;
        const Json client = options_.protocol == "vless" ? Json{{"id", options_.userId}} : Json{{"id", options_.userId}, {"alterId", 0}};
        Json settings{{"clients", Json::array({client})}};
        if (options_.protocol == "vless") settings["decryption"] = "none";
        Json stream{{"network", options_.network}, {"security", options_.tls ? "tls" : "none"}};
        if (options_.network == "ws") stream["wsSettings"] = Json{{"path", "/"}};
        if (options_.tls) {
            folder_.write("node.pem", options_.tls->first);
            folder_.write("node.key", options_.tls->second);
            stream["tlsSettings"] = Json{{"certificates", Json::array({Json{{"certificateFile", (folder_ / "node.pem").string()},
                                                                           {"keyFile", (folder_ / "node.key").string()}}})}};
        }
        const Json configuration{
            {"log", {{"loglevel", "info"}, {"access", (folder_ / "access.log").string()}}},
            {"inbounds", Json::array({{{"listen", "127.0.0.1"},
                                       {"port", port_},
                                       {"protocol", options_.protocol},
                                       {"settings", settings},
                                       {"streamSettings", stream}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})}};
        folder_.write("server.json", configuration.dump());
        child_ = startV2Ray(folder_ / "server.json", folder_ / "server.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (child_ > 0 && !loopbackAccepts(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~V2RayNodeServer() { endProcess(child_); }
    V2RayNodeServer(const V2RayNodeServer&) = delete;
    V2RayNodeServer& operator=(const V2RayNodeServer&) = delete;

    bool running() const { return child_ > 0 && loopbackAccepts(port_); }
    std::uint16_t port() const { return port_; }
    // What the server logged: its access lines and its own messages.
    std::string log() const { return folder_.read("access.log") + folder_.read("server.log"); }

private:
    Options options_;
    TemporaryFolder folder_;
    std::uint16_t port_;
    pid_t child_ = -1;
};

}  // namespace norv
