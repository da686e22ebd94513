// A proxy on 127.0.0.1 at a port the system picks, for the tests of the desktop proxy setting. It
// speaks HTTP (requests in absolute form, and CONNECT) and SOCKS5 (no authentication, CONNECT),
// records the target of every request, and forwards it when that target is on the loopback
// network or "localhost"; any other target it refuses, so that no test reaches past the machine.
// `refuseEveryTarget` makes it answer that no target can be reached.
//
// Each forwarded plain HTTP request goes out with "Connection: close", so that no connection to
// the proxy carries a second request past the record.
//
// Threading: one thread accepts, one thread serves each connection; every call from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norv {

// Three kinds of thread share this object: the caller's, the accepting one and one per connection.
// While they run, mutex_ guards targets_, open_ and connections_; the two flags are atomic,
// because they are set without the lock. Sockets in open_ are shut down to wake their threads and
// closed only in the destructor, once each thread has ended.
class RecordingProxy {
public:
    RecordingProxy() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the system choose a free port, so that tests running side by side do not
        // collide.
        sockaddr_in address = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        // On input the length tells getsockname how much room the address has, so it must be set
        // before the call.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because the thread uses the listener at once and port() must be right when
        // the constructor returns.
        acceptor_ = std::thread([this] { acceptConnections(); });
    }
    ~RecordingProxy() {
        // Set before the listener is shut down: the shutdown wakes the blocked accept, and a
        // client accepted at that moment is then closed under the lock instead of getting a
        // thread.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // After this join nothing adds to connections_ any more, so the loop that joins them can
        // walk it without the lock.
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            // A shutdown ends the blocked recv and poll calls but keeps the descriptor number
            // taken, so no thread can end up using a number that was given to another socket.
            for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
        }
        // The lock must be free here, since a connection's thread may still need it in record or
        // connectTo before it can end.
        for (auto& thread : connections_) thread.join();
        for (int socket : open_) ::close(socket);
        ::close(listener_);
    }
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // The URL of each plain HTTP request; "host:port" of each CONNECT and SOCKS5 request.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    // Takes effect for targets asked for from now on; relays already running go on, and refused
    // targets are still recorded.
    void refuseEveryTarget() { refusing_ = true; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptConnections() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // Held over the check, the registration and the thread's start, so the destructor
            // finds either both the socket and its thread or neither.
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(client);
                return;
            }
            open_.push_back(client);
            connections_.emplace_back([this, client] { serve(client); });
        }
    }

    void record(std::string target) {
        std::lock_guard lock(mutex_);
        targets_.push_back(std::move(target));
    }

    // A connection to the target, or none when it is refused or not on this machine.
    std::optional<int> connectTo(std::string_view host, std::uint16_t port) {
        // Callers record the target first, so a refusal here still leaves its trace in targets().
        if (refusing_) return std::nullopt;
        sockaddr_in address = loopback(port);
        if (host != "localhost") {
            const std::string text(host);
            if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return std::nullopt;
            if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(upstream);
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        // From here the destructor closes the socket; callers must not close it.
        open_.push_back(upstream);
        return upstream;
    }

    // `count` is the total size wanted, not the number of further bytes. The buffer can end up
    // longer, and what came early stays in it for the next step. False means the peer closed or
    // the read failed first.
    static bool readAtLeast(int socket, std::string& buffer, std::size_t count) {
        char chunk[4096];
        while (buffer.size() < count) {
            const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    static void sendAll(int socket, std::string_view bytes) {
        while (!bytes.empty()) {
            // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed peer into an error instead of a SIGPIPE that would end the test program.
            const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // Copies bytes both ways until either side closes.
    static void relay(int a, int b) {
        pollfd sockets[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char chunk[16384];
        while (::poll(sockets, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                // Any event counts, not only POLLIN: after a hang-up or an error, recv returns
                // zero or less and so ends the relay.
                if (sockets[i].revents == 0) continue;
                const ssize_t got = ::recv(sockets[i].fd, chunk, sizeof chunk, 0);
                if (got <= 0) return;
                sendAll(sockets[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(got)));
            }
        }
    }
    static std::pair<std::string, std::uint16_t> hostAndPort(std::string_view authority, std::uint16_t defaultPort) {
        const auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) return {std::string(authority), defaultPort};
        return {std::string(authority.substr(0, colon)),
                static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(colon + 1))))};
    }

    // The first byte tells the protocols apart: SOCKS5 opens with its version, 5, and HTTP with a
    // letter of the method. That byte stays in the buffer for the handler. At the end the client
    // is only shut down, as open_ still lists it.
    void serve(int client) {
        std::string buffer;
        if (readAtLeast(client, buffer, 1)) {
            if (buffer[0] == 0x05) {
                serveSocks(client, buffer);
            } else {
                serveHttp(client, buffer);
            }
        }
        ::shutdown(client, SHUT_RDWR);
    }

    void serveSocks(int client, std::string& buffer) {
        // The greeting is the version, a count and that many methods, so 05 01 00 needs 2 + 1
        // bytes. The cast keeps a count above 127 from turning negative.
        if (!readAtLeast(client, buffer, 2) || !readAtLeast(client, buffer, 2 + static_cast<unsigned char>(buffer[1]))) return;
        buffer.erase(0, 2 + static_cast<unsigned char>(buffer[1]));
        // The length is given because the second byte is zero and would end a C string.
        sendAll(client, std::string_view("\x05\x00", 2));
        // Four fixed bytes and the first of the address, which for a name is its length.
        if (!readAtLeast(client, buffer, 5)) return;
        std::string host;
        std::size_t addressEnd = 0;
        if (buffer[3] == 0x01) {
            // Four fixed bytes, four of the address and two of the port.
            if (!readAtLeast(client, buffer, 10)) return;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, buffer.data() + 4, text, sizeof text);
            host = text;
            addressEnd = 8;
        } else if (buffer[3] == 0x03) {
            // For "localhost" the length is 9, so the name ends at 5 + 9 = 14 and 16 bytes are
            // needed with the port.
            const std::size_t length = static_cast<unsigned char>(buffer[4]);
            if (!readAtLeast(client, buffer, 5 + length + 2)) return;
            host = buffer.substr(5, length);
            addressEnd = 5 + length;
        } else {
            return;
        }
        // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
        const auto port = static_cast<std::uint16_t>((static_cast<unsigned char>(buffer[addressEnd]) << 8) |
                                                     static_cast<unsigned char>(buffer[addressEnd + 1]));
        record(host + ":" + std::to_string(port));
        const auto upstream = connectTo(host, port);
        // Reply 5 is "connection refused".
        sendAll(client, std::string_view(upstream ? "\x05\x00\x00\x01\0\0\0\0\0\0" : "\x05\x05\x00\x01\0\0\0\0\0\0", 10));
        if (upstream) relay(client, *upstream);
    }

    void serveHttp(int client, std::string& buffer) {
        char chunk[4096];
        while (buffer.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const std::size_t lineEnd = buffer.find("\r\n");
        const std::string line = buffer.substr(0, lineEnd);
        const auto firstSpace = line.find(' '), secondSpace = line.rfind(' ');
        const std::string method = line.substr(0, firstSpace);
        const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        record(target);
        if (method == "CONNECT") {
            const auto [host, port] = hostAndPort(target, 443);
            const auto upstream = connectTo(host, port);
            sendAll(client, upstream ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n");
            if (upstream) relay(client, *upstream);
            return;
        }
        const std::string_view scheme = "http://";
        const std::string authority = target.substr(scheme.size(), target.find('/', scheme.size()) - scheme.size());
        const auto [host, port] = hostAndPort(authority, 80);
        const auto upstream = connectTo(host, port);
        if (!upstream) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // The header fields but those of the connection, which end after this one request.
        std::string forwarded = line + "\r\n";
        const std::size_t headerEnd = buffer.find("\r\n\r\n");
        // headerEnd is where the last field's own line break starts, so after that field `start`
        // equals headerEnd + 2 and the loop ends. With no fields it starts there and does not run.
        for (std::size_t start = lineEnd + 2; start < headerEnd + 2;) {
            const std::size_t end = buffer.find("\r\n", start);
            const std::string field = buffer.substr(start, end - start);
            const std::string name = field.substr(0, field.find(':'));
            if (strcasecmp(name.c_str(), "Connection") != 0 && strcasecmp(name.c_str(), "Proxy-Connection") != 0) {
                forwarded += field + "\r\n";
            }
            start = end + 2;
        }
        // Whatever part of the body came along with the header is sent here; the relay carries the
        // rest.
        forwarded += "Connection: close\r\n\r\n" + buffer.substr(headerEnd + 4);
        sendAll(*upstream, forwarded);
        relay(client, *upstream);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusing_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    // Client and upstream sockets alike.
    std::vector<int> open_;
    std::vector<std::thread> connections_;
};

}  // namespace norv
