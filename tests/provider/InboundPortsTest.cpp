#include "provider/InboundPorts.h"

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "support/V2RayVMessServer.h"

namespace norv {
namespace {

using InboundPorts::Ownership;

// A socket of this process bound to the address and port, listening unless told otherwise.
FileDescriptor bound(in_addr_t address, std::uint16_t port, bool listening = true, bool sharesPort = false) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (sharesPort) ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = address;
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    if (listening) EXPECT_EQ(::listen(socket.get(), 4), 0);
    return socket;
}

// Another process of this user, which holds none of this process's sockets.
class OtherProcess {
public:
    OtherProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~OtherProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

TEST(InboundPortsTest, APortIsTheEnginesOnlyWhenEveryListenerThatLoopbackReachesIsItsOwn) {
    const pid_t self = ::getpid();
    const OtherProcess other;
    const std::uint16_t port = freeLoopbackPort();
    EXPECT_TRUE(InboundPorts::available(port));
    EXPECT_EQ(InboundPorts::ownership(self, {port}), Ownership::none);
    {
        // Bound but not listening: nobody listens, and still the engine could not bind it.
        const auto socket = bound(htonl(INADDR_LOOPBACK), port, false);
        EXPECT_EQ(InboundPorts::ownership(self, {port}), Ownership::none);
        EXPECT_FALSE(InboundPorts::available(port));
    }
    {
        const auto socket = bound(htonl(INADDR_LOOPBACK), port);
        EXPECT_EQ(InboundPorts::ownership(self, {port}), Ownership::engine);
        EXPECT_EQ(InboundPorts::ownership(other.pid(), {port}), Ownership::other);
        EXPECT_FALSE(InboundPorts::available(port));
    }
    {
        // The wildcard address reaches 127.0.0.1 too.
        const auto socket = bound(htonl(INADDR_ANY), port);
        EXPECT_EQ(InboundPorts::ownership(other.pid(), {port}), Ownership::other);
        EXPECT_FALSE(InboundPorts::available(port));
    }
    {
        // Two listeners sharing the port, as two engines do: both must be the engine's own.
        const auto first = bound(htonl(INADDR_LOOPBACK), port, true, true);
        const auto second = bound(htonl(INADDR_LOOPBACK), port, true, true);
        EXPECT_EQ(InboundPorts::ownership(self, {port}), Ownership::engine);
        EXPECT_EQ(InboundPorts::ownership(other.pid(), {port}), Ownership::other);
        EXPECT_FALSE(InboundPorts::available(port)) << "a port shared with SO_REUSEPORT is not free";
    }
    {
        // Another loopback address is out of 127.0.0.1's reach.
        const auto socket = bound(inet_addr("127.0.0.2"), port);
        EXPECT_EQ(InboundPorts::ownership(other.pid(), {port}), Ownership::none);
    }
    {
        // Both ports of a tunnel at once: the engine's only when it alone listens on both.
        const std::uint16_t second = freeLoopbackPort();
        const auto first = bound(htonl(INADDR_LOOPBACK), port);
        EXPECT_EQ(InboundPorts::ownership(self, {port, second}), Ownership::none);
        const auto next = bound(htonl(INADDR_LOOPBACK), second);
        EXPECT_EQ(InboundPorts::ownership(self, {port, second}), Ownership::engine);
    }
    EXPECT_EQ(InboundPorts::ownership(-1, {freeLoopbackPort()}), Ownership::none);
}

TEST(InboundPortsTest, FreshPortsAreTwoFreeOnes) {
    const LocalInbounds fresh = InboundPorts::fresh();
    EXPECT_NE(fresh.socksPort, 0);
    EXPECT_NE(fresh.httpPort, 0);
    EXPECT_NE(fresh.socksPort, fresh.httpPort);
    EXPECT_TRUE(InboundPorts::available(fresh.socksPort));
    EXPECT_TRUE(InboundPorts::available(fresh.httpPort));
}

}  // namespace
}  // namespace norv
