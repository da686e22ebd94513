/*
 * Runs HttpNodeProbe against a loopback server that reads one request and gives a canned answer,
 * and checks which answers count as proof that the path works. The server runs on its own thread,
 * while probeOnce turns the probe's callback into a blocking call. The request text is read after
 * that thread has been joined, so the two threads never touch it at once.
 */
#include "provider/HttpNodeProbe.h"

#include <future>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "support/V2RayVMessServer.h"

namespace norv {
namespace {

// The engine's HTTP inbound as the probe meets it: one connection, the request read, then the
// canned answer (none: the connection stays silent until the test ends; empty: it closes).
class CannedInbound {
public:
    // Returns with the socket already listening, so a probe may connect before the thread reaches
    // accept. The port is left at 0 for the system to choose, and getsockname then reads the
    // choice back.
    explicit CannedInbound(std::optional<std::string> answer) : answer_(std::move(answer)) {
        listener_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 4);
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this] {
            FileDescriptor connection(::accept(listener_.get(), nullptr, nullptr));
            char buffer[1024];
            // Reads up to the blank line that ends the request headers, which may arrive in
            // several pieces. A close or an error ends the loop early and keeps what came so far.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request_.append(buffer, static_cast<std::size_t>(count));
            }
            if (answer_) {
                ::send(connection.get(), answer_->data(), answer_->size(), MSG_NOSIGNAL);
                // Leaving the thread function closes the connection. With an empty answer nothing
                // was sent before that, which gives the "closed" case.
                return;
            }
            // The silent case: the connection stays open until the probe closes its end, which
            // poll reports as readable, or until 5 seconds pass.
            pollfd closed{connection.get(), POLLIN, 0};
            ::poll(&closed, 1, 5000);
        });
    }
    // A joinable std::thread must not be destroyed, and the thread still uses the other members.
    // The join waits in accept until some client connects, so an instance needs a connection.
    ~CannedInbound() {
        if (server_.joinable()) server_.join();
    }

    std::uint16_t port() const { return port_; }
    // Once the connection has ended.
    const std::string& request() {
        // Joining first makes the request complete and orders the thread's writes before this
        // read. It may be called repeatedly, since a joined thread is no longer joinable.
        if (server_.joinable()) server_.join();
        return request_;
    }

private:
    std::optional<std::string> answer_;
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    std::string request_;
    std::thread server_;
};

// The callback refers to the local promise, which get() keeps alive by blocking until the answer
// is set. The callback must therefore come, and just once, as a second set_value would throw.
Expected<void, std::string> probeOnce(HttpNodeProbe& probe, std::uint16_t port, Seconds timeout) {
    std::promise<Expected<void, std::string>> result;
    probe.probe(port, timeout, [&](Expected<void, std::string> answer) { result.set_value(std::move(answer)); });
    return result.get_future().get();
}

TEST(HttpNodeProbeTest, OnlyAnAnswerOfTheDestinationProvesThePath) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::optional<std::string> error;
    };
    // A 404 passes since the destination itself sent it, but a 503 is taken as the engine's own
    // reply for a node it could not use. Success is thus not a matter of 2xx codes.
    const Case cases[] = {
        {"the destination's 204", "HTTP/1.1 204 No Content\r\n\r\n", std::nullopt},
        {"the destination's 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", std::nullopt},
        {"the engine's 503", "HTTP/1.1 503 Service Unavailable\r\n\r\n",
         "the engine answered 503: the node did not carry the request"},
        {"closed", "", "the connection closed without an answer"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n", "the answer is not HTTP"},
        {"no status code", "HTTP/1.1 \x1b[2J\r\n\r\n", "the answer is not HTTP"},
        {"silent", std::nullopt, "no answer within 0.3 s"},
    };
    auto probe = HttpNodeProbe::create("http://probe.test:8080/generate?x=1");
    ASSERT_NE(probe, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedInbound inbound(c.answer);
        // The timeout is short to keep the silent case quick, and its value appears in that case's
        // error text.
        const auto result = probeOnce(*probe, inbound.port(), Seconds(0.3));
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error();
        }
        // A prefix check on the request line and Host header. The request line carries the whole
        // URL, as a request to an HTTP proxy does, and Host keeps the port 8080.
        EXPECT_EQ(inbound.request().rfind("GET http://probe.test:8080/generate?x=1 HTTP/1.1\r\nHost: probe.test:8080\r\n", 0), 0u)
            << inbound.request();
    }
    // No server is started for this port, so the connection itself fails and the error names the
    // tunnel's inbound, not the node.
    const auto refused = probeOnce(*probe, freeLoopbackPort(), Seconds(1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the tunnel's HTTP inbound refused the probe: Connection refused");
}

TEST(HttpNodeProbeTest, OnlyAPlainHttpUrlWithAHostIsADestination) {
    // In turn: a scheme other than http, an empty host, no scheme, and an empty string. Each gives
    // null instead of a probe.
    for (const char* url : {"https://probe.test/", "http:///path", "probe.test/", ""}) {
        EXPECT_EQ(HttpNodeProbe::create(url), nullptr) << url;
    }
    // The colons inside the brackets belong to the IPv6 address and must not be taken for the
    // start of the port.
    EXPECT_NE(HttpNodeProbe::create("http://[::1]:8080/"), nullptr);
}

}  // namespace
}  // namespace norv
