/*
 * Judges a tunnel by one GET sent through the engine's HTTP inbound, reading little more than the
 * status line of the answer. `create` vets the URL and fixes the Host header; each `probe` then
 * starts a thread that runs the whole exchange and calls `done` there with the result. The two
 * sides share one eventfd: the thread polls it beside its socket, and `endWorker` writes to it and
 * joins before the descriptor is replaced or closed.
 */
#include "provider/HttpNodeProbe.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include "foundation/Url.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to be ready for `events`, the cancel descriptor or the deadline; false
// when the socket did not become ready.
bool waitFor(int socket, short events, int cancel, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each round, so signals cannot stretch the deadline; a rest under 1 ms
        // truncates to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched[2] = {{socket, events, 0}, {cancel, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // Cancelling wins even when the socket is ready too. An error or hang-up on the socket
        // counts as ready, so the caller's next socket call finds the cause.
        if (ready <= 0 || watched[1].revents) return false;
        return true;
    }
}

// One deadline covers connecting, sending and receiving together. A cancelled wait returns the
// same text as an expired one.
Expected<void, std::string> run(std::uint16_t inbound, const std::string& request, Seconds timeout, int cancel) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout.count());
    const std::string late = "no answer within " + std::string(seconds) + " s";
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return unexpected(std::string("no socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(inbound);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        return unexpected("the tunnel's HTTP inbound refused the probe: " + std::string(std::strerror(errno)));
    }
    if (!waitFor(socket.get(), POLLOUT, cancel, deadline)) return unexpected(late);
    // A failed connect also makes the socket writable; only SO_ERROR tells the two apart.
    int connectError = 0;
    socklen_t length = sizeof connectError;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &connectError, &length);
    if (connectError != 0) return unexpected("the tunnel's HTTP inbound refused the probe: " + std::string(std::strerror(connectError)));
    for (std::size_t sent = 0; sent < request.size();) {
        // Without MSG_NOSIGNAL, an inbound that closed early would raise SIGPIPE instead of
        // returning an error.
        const ssize_t count = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count > 0) sent += static_cast<std::size_t>(count);
        else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(socket.get(), POLLOUT, cancel, deadline)) return unexpected(late);
        } else {
            return unexpected(std::string("the probe could not be sent: ") + std::strerror(errno));
        }
    }
    std::string answer;
    // The status line may come in pieces. The cap is checked before each read, so the text ends at
    // 1535 bytes at most (1023 + 512).
    while (answer.find("\r\n") == std::string::npos && answer.size() < 1024) {
        if (!waitFor(socket.get(), POLLIN, cancel, deadline)) return unexpected(late);
        char buffer[512];
        const ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (count == 0) return unexpected(std::string("the connection closed without an answer"));
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count < 0) return unexpected(std::string("the connection failed: ") + std::strerror(errno));
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    // "HTTP/1.x NNN ...": only the three digits reach the log.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // In "HTTP/1.1 204 No Content" the code stands at 9 to 11; the size is tested first, so the
    // indexing stays in range.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12 || !digit(answer[9]) || !digit(answer[10]) || !digit(answer[11])) {
        return unexpected(std::string("the answer is not HTTP"));
    }
    const std::string code = answer.substr(9, 3);
    // 404 passes, 502 fails.
    if (code[0] < '1' || code[0] > '4') return unexpected("the engine answered " + code + ": the node did not carry the request");
    return {};
}

}  // namespace

std::unique_ptr<HttpNodeProbe> HttpNodeProbe::create(const std::string& url) {
    const auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme() != "http" || !parsed->host()) return nullptr;
    std::string host = *parsed->host();
    // A host with a colon is an IPv6 literal: "::1" with port 8080 becomes "[::1]:8080".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (parsed->port()) host += ":" + std::to_string(*parsed->port());
    return std::unique_ptr<HttpNodeProbe>(new HttpNodeProbe(url, host));
}

HttpNodeProbe::HttpNodeProbe(std::string url, std::string hostHeader) : url_(std::move(url)), hostHeader_(std::move(hostHeader)) {}

HttpNodeProbe::~HttpNodeProbe() { endWorker(); }

// Must not run on the worker itself, which cannot join itself: `done` may neither start a probe
// nor destroy this object.
void HttpNodeProbe::endWorker() {
    if (!worker_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(cancel_.get(), &one, sizeof one);
    worker_.join();
}

void HttpNodeProbe::probe(std::uint16_t httpInbound, Seconds timeout, Done done) {
    // A probe still running belongs to an earlier tunnel: it ends at once and says so.
    endWorker();
    // A new descriptor each time: the old one is never read, so once written it would cancel the
    // next probe at once.
    cancel_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    const std::string request = "GET " + url_ + " HTTP/1.1\r\nHost: " + hostHeader_ +
                                "\r\nUser-Agent: NORV\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    worker_ = std::thread([httpInbound, request, timeout, cancel = cancel_.get(), done = std::move(done)] {
        done(run(httpInbound, request, timeout, cancel));
    });
}

}  // namespace norv
