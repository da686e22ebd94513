#include "provider/NodeSecurityProbe.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "provider/V2RayNodeServer.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigningIdentity.h"

namespace norv {
namespace {

constexpr const char* user = "b831381d-6324-4d53-ad4f-8cda48b30811";

// A listener that takes one connection, reads what comes and resets it.
class ResettingListener {
public:
    ResettingListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 1);
        // The address was bound with port 0, so the kernel chose a free port; getsockname reads
        // back which one.
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int connection = ::accept(socket_, nullptr, nullptr);
            // The destructor's shutdown ends a waiting accept with an error, which lets the thread
            // finish when no client ever came.
            if (connection < 0) return;
            char buffer[1024];
            ::recv(connection, buffer, sizeof buffer, 0);
            // Lingering for zero seconds makes close send a reset; an ordinary close here would
            // look to the client like an orderly end of the stream.
            const linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(connection);
        });
    }
    // The join stands between shutdown and close: the thread must first be woken from accept, and
    // it must be done with the descriptor before its number is given up.
    ~ResettingListener() {
        ::shutdown(socket_, SHUT_RDWR);
        thread_.join();
        ::close(socket_);
    }
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A certificate authority of the test's own, trusted through the standard SSL_CERT_FILE.
class NodeSecurityProbeTest : public ::testing::Test {
protected:
    NodeSecurityProbeTest() {
        // Copied before setenv replaces the variable, as the pointer from getenv may not outlive
        // that.
        if (const char* earlier = std::getenv("SSL_CERT_FILE")) earlierRoots = earlier;
        ::setenv("SSL_CERT_FILE", folder.write("roots.pem", authority.certificatePem()).c_str(), 1);
    }
    ~NodeSecurityProbeTest() override {
        if (earlierRoots) ::setenv("SSL_CERT_FILE", earlierRoots->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }

    std::pair<std::string, std::string> certificateFor(const std::string& names) const {
        TestSigningIdentity::Options options;
        options.commonName = "node";
        options.extendedKeyUsage = "serverAuth";
        options.subjectAlternativeName = names;
        const TestSigningIdentity node = authority.issue(options);
        return {node.certificatePem(), node.keyPem()};
    }

    static NodeSecurityQuestion question(std::uint16_t port, std::string serverName = "127.0.0.1") {
        return NodeSecurityQuestion{"127.0.0.1", port, std::move(serverName), {"h2", "http/1.1"}};
    }

    // Empty when the variable was not set at all, in which case the destructor removes it rather
    // than leaving it set to nothing.
    std::optional<std::string> earlierRoots;
    TemporaryFolder folder;
    TestSigningIdentity authority = TestSigningIdentity::root("NORV Test Node Authority");
};

TEST_F(NodeSecurityProbeTest, TheNodesAnswerToAClientHelloDecides) {
    V2RayNodeServer tcpTls({"vmess", "tcp", user, certificateFor("IP:127.0.0.1,DNS:node.test")});
    V2RayNodeServer wsTls({"vmess", "ws", user, certificateFor("IP:127.0.0.1")});
    V2RayNodeServer tcpPlain({"vmess", "tcp", user, std::nullopt});
    V2RayNodeServer wsPlain({"vmess", "ws", user, std::nullopt});
    ResettingListener resetting;
    for (const auto* server : {&tcpTls, &wsTls, &tcpPlain, &wsPlain}) ASSERT_TRUE(server->running()) << server->log();

    struct Case {
        const char* name;
        NodeSecurityQuestion question;
        bool tls;
        const char* reason;
    };
    // Each reason is a fragment to be found in the full sentence. The resetting listener accepts a
    // single connection, so its port can serve one case only.
    const std::vector<Case> cases{
        {"TLS, verified for its address", question(tcpTls.port()), true, "with TLSv1.3, ALPN h2, and its certificate holds"},
        {"TLS, verified for its host name", question(tcpTls.port(), "node.test"), true, "for node.test with TLSv1.3"},
        {"TLS in front of WebSocket", question(wsTls.port()), true, "and its certificate holds"},
        {"plaintext VMess stays silent", question(tcpPlain.port()), false, "answered a TLS client hello with nothing for 300 ms"},
        {"plaintext WebSocket answers HTTP", question(wsPlain.port()), false, "answered a TLS client hello with bytes that are not TLS"},
        {"a reset", question(resetting.port()), false, "reset the connection on a TLS client hello"},
    };
    for (const Case& c : cases) {
        NodeSecurityProbe::Limits limits;
        // The silent node's expected reason quotes this limit as "300 ms", so the two change
        // together.
        limits.answer = std::chrono::milliseconds(300);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = NodeSecurityProbe::detect(c.question, limits);
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
        EXPECT_EQ(answer->tls, c.tls) << c.name;
        EXPECT_NE(answer->reason.find(c.reason), std::string::npos) << c.name << ": " << answer->reason;
        EXPECT_NE(answer->reason.find("the node 127.0.0.1:" + std::to_string(c.question.port)), std::string::npos) << answer->reason;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
    }
}

TEST_F(NodeSecurityProbeTest, ANodeThatCannotBeTrustedOrReachedFailsWithWhy) {
    V2RayNodeServer otherHost({"vless", "tcp", user, certificateFor("DNS:other.example")});
    const TestSigningIdentity stranger = TestSigningIdentity::root("Stranger");
    TestSigningIdentity::Options options;
    options.commonName = "node";
    options.extendedKeyUsage = "serverAuth";
    options.subjectAlternativeName = "IP:127.0.0.1";
    const TestSigningIdentity strangersNode = stranger.issue(options);
    V2RayNodeServer untrusted({"vmess", "tcp", user, std::pair{strangersNode.certificatePem(), strangersNode.keyPem()}});
    ASSERT_TRUE(otherHost.running()) << otherHost.log();
    ASSERT_TRUE(untrusted.running()) << untrusted.log();
    const std::uint16_t closed = freeLoopbackPort();

    const std::vector<std::pair<NodeSecurityQuestion, std::string>> cases{
        {question(otherHost.port()), "speaks TLS, but its certificate does not hold for 127.0.0.1: IP address mismatch"},
        {question(otherHost.port(), "node.test"), "speaks TLS, but its certificate does not hold for node.test: hostname mismatch"},
        {question(untrusted.port()), "speaks TLS, but its certificate does not hold for 127.0.0.1: unable to get local issuer certificate"},
        {question(closed), "the node 127.0.0.1:" + std::to_string(closed) + " does not accept a connection: Connection refused"},
        // A name from outside reaches the log on one line.
        {question(otherHost.port(), "evil\n[tunnel] status 3"), "for evil\\x0a[tunnel] status 3"},
    };
    for (const auto& [asked, error] : cases) {
        const auto answer = NodeSecurityProbe::detect(asked);
        // The message may read the reason, as it is evaluated only when the assertion fails, and
        // then there is an answer.
        ASSERT_FALSE(answer.has_value()) << error << " / " << answer->reason;
        EXPECT_NE(answer.error().find(error), std::string::npos) << answer.error();
        EXPECT_EQ(answer.error().find('\n'), std::string::npos) << answer.error();
    }
}

}  // namespace
}  // namespace norv
