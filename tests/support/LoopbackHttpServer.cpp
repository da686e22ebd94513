/*
 * Serves scripted HTTP/1.1 responses over loopback sockets and counts what clients do, so that a
 * test can wait for it. An accept thread starts one thread per connection, which loops through
 * reading a request, recording it, calling the handler and writing the answer. A false result from
 * the sending side travels back up to that loop and ends the connection. The mutex guards the
 * counters, the recorded requests, the open sockets and the stop flag. Two pipes wake the threads
 * that sit in poll, one for stopping and one for releasing held responses.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace norv {
namespace {

// The most body bytes that `sendBody` passes to one send, and so also the largest chunk in chunked
// framing.
constexpr std::size_t pieceSize = 1 << 20;
// The generated stream repeats with a prime period, so that it never lines up with the block or
// buffer sizes of a client and a misplaced block shows.
constexpr std::size_t patternPeriod = 1000003;

// The period followed by one more piece, so that any piece of the stream is one contiguous span.
const std::vector<char>& pattern() {
    // A function-local static is built once even when several threads arrive together. The fixed
    // seed gives the same bytes in every run.
    static const std::vector<char> bytes = [] {
        std::vector<char> result(patternPeriod + pieceSize);
        std::uint32_t state = 0x9e3779b9u;
        for (std::size_t i = 0; i < patternPeriod; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            result[i] = static_cast<char>(state >> 24);
        }
        std::copy(result.begin(), result.begin() + pieceSize, result.begin() + patternPeriod);
        return result;
    }();
    return bytes;
}

// A status not listed still gets a well-formed status line, for example "HTTP/1.1 418 Status".
std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The sizes are compared first because this form of `std::equal` would read past the end of a
// shorter `b`. The casts matter because `tolower` is undefined for negative char values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The result is a view into the caller's text, so it must be copied if it is to outlive that text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// One send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into an error return, where SIGPIPE would end the whole
// test process.
bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool sendText(int socket, std::string_view text) {
    return sendAll(socket, text.data(), text.size());
}

// Reads from the socket into `buffer` until it holds `needed` bytes; false when the peer closes.
bool readAtLeast(int socket, std::string& buffer, std::size_t needed) {
    char chunk[64 * 1024];
    while (buffer.size() < needed) {
        ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return false;
        // May append more than was asked for; the surplus stays in `buffer` and belongs to the
        // next thing parsed from this connection.
        buffer.append(chunk, static_cast<std::size_t>(received));
    }
    return true;
}

// Reads until the buffer holds `marker`; answers where it starts, or none when the peer closes.
std::optional<std::size_t> readUntil(int socket, std::string& buffer, std::string_view marker) {
    for (;;) {
        // The buffer is searched before reading, since an earlier read may already have brought
        // the marker. The search restarts at the front, so a marker split across two reads is
        // found too.
        if (auto found = buffer.find(marker); found != std::string::npos) return found;
        if (!readAtLeast(socket, buffer, buffer.size() + 1)) return std::nullopt;
    }
}

// Takes exactly one request off the front of `buffer` and leaves any bytes after it for the next
// call, so the caller must pass the same buffer for the whole connection. Answers none when the
// peer closes early or the request line has fewer than two spaces.
std::optional<LoopbackHttpServer::Request> readRequest(int socket, std::string& buffer) {
    auto headEnd = readUntil(socket, buffer, "\r\n\r\n");
    if (!headEnd) return std::nullopt;
    std::string head = buffer.substr(0, *headEnd);
    buffer.erase(0, *headEnd + 4);

    LoopbackHttpServer::Request request;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = std::string_view(head).substr(0, lineEnd);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
    // position 4. With a single space both searches find the same one and the request is refused.
    std::size_t firstSpace = requestLine.find(' ');
    std::size_t secondSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || secondSpace == firstSpace) return std::nullopt;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        std::size_t end = head.find("\r\n", position);
        // `head` was cut before the blank line, so its last field has no line ending of its own.
        if (end == std::string::npos) end = head.size();
        std::string_view line = std::string_view(head).substr(position, end - position);
        if (auto colon = line.find(':'); colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        }
        position = end + 2;
    }

    // Content-Length wins when both fields are present; with neither, the body stays empty.
    if (auto length = request.header("Content-Length")) {
        std::size_t size = std::stoull(*length);
        if (!readAtLeast(socket, buffer, size)) return std::nullopt;
        request.body = buffer.substr(0, size);
        buffer.erase(0, size);
    } else if (auto encoding = request.header("Transfer-Encoding"); encoding && equalIgnoringCase(*encoding, "chunked")) {
        for (;;) {
            auto sizeEnd = readUntil(socket, buffer, "\r\n");
            if (!sizeEnd) return std::nullopt;
            // Sizes are hexadecimal. For "5\r\nhello\r\n" the size line takes 3 bytes off the
            // buffer, then 7 must be there: 5 go to the body and the closing line break is
            // dropped. The chunk of size 0 goes through the same steps before the loop ends.
            std::size_t size = std::stoull(buffer.substr(0, *sizeEnd), nullptr, 16);
            buffer.erase(0, *sizeEnd + 2);
            if (!readAtLeast(socket, buffer, size + 2)) return std::nullopt;
            request.body += buffer.substr(0, size);
            buffer.erase(0, size + 2);
            if (size == 0) break;
        }
    }
    return request;
}

}  // namespace

std::optional<std::string> LoopbackHttpServer::Request::header(std::string_view name) const {
    for (const auto& [fieldName, value] : headers) {
        if (equalIgnoringCase(fieldName, name)) return value;
    }
    return std::nullopt;
}

// Sets no length field, because `answer` adds the one that suits the framing.
LoopbackHttpServer::Response LoopbackHttpServer::Response::text(int status, std::string body) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::move(body);
    return response;
}

// The body stays empty, so the default framing sends "Content-Length: 0" and the connection can
// carry the next request.
LoopbackHttpServer::Response LoopbackHttpServer::Response::redirect(int status, std::string location) {
    Response response;
    response.status = status;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

// `offset` counts from the first generated byte, not from the start of the response: after a
// 10-byte `body`, offset 0 is body position 10.
void LoopbackHttpServer::generated(std::uint64_t offset, std::span<char> into) {
    const auto& bytes = pattern();
    while (!into.empty()) {
        std::size_t start = static_cast<std::size_t>(offset % patternPeriod);
        // The cap keeps the read inside the table: the highest start, 1000002, plus 1048576 bytes
        // ends at 2048578, and the table holds 2048579.
        std::size_t count = std::min(into.size(), pieceSize);
        std::memcpy(into.data(), bytes.data() + start, count);
        into = into.subspan(count);
        offset += count;
    }
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    // Builds the table up front, so that no response has to wait for it.
    pattern();
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0 || ::pipe2(releasePipe_, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; `getsockname` below reads back which one it chose.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the stop pipe at once. The socket
    // already listens, so a client may connect as soon as the constructor returns.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Joins the threads before the descriptors they poll are closed.
    stop();
    for (int descriptor : {listener_, stopPipe_[0], stopPipe_[1], releasePipe_[0], releasePipe_[1]}) {
        if (descriptor >= 0) ::close(descriptor);
    }
}

// `path` is appended as it is, so it should begin with a slash.
std::string LoopbackHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    // The copy is made under the lock, so the caller's list stays unchanged while further requests
    // arrive.
    std::lock_guard lock(mutex_);
    return requests_;
}

// The byte is never read back, so the pipe stays readable and every later hold ends at once as
// well. There is no way to arm holds again on the same server.
void LoopbackHttpServer::release() {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(releasePipe_[1], &byte, 1);
}

// Must not be called from the handler, as it would then join the thread it runs on. A second call
// returns at once.
void LoopbackHttpServer::stop() {
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        // Shutting down wakes threads blocked in recv or send but leaves the descriptor open;
        // `serve` owns it and closes it.
        for (int socket : openSockets_) ::shutdown(socket, SHUT_RDWR);
    }
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(stopPipe_[1], &byte, 1);
    // The accept thread is the only one that adds to `connections_`, so the list is final once it
    // has been joined.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    // Joined without the lock, because each `serve` needs the mutex to finish.
    for (auto& connection : connections) connection.join();
}

// `done` runs with `mutex_` held: it can read the counters directly and must not lock the mutex
// itself.
bool LoopbackHttpServer::waitFor(std::function<bool()> done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) {
    return waitFor([&] { return requests_.size() >= count; }, limit);
}

// `held_` counts the responses held at this moment and falls again when they go on, unlike the
// request and close counts, which only grow.
bool LoopbackHttpServer::waitForHeld(std::size_t count, std::chrono::milliseconds limit) {
    return waitFor([&] { return held_ >= count; }, limit);
}

bool LoopbackHttpServer::waitForClientCloses(std::size_t count, std::chrono::milliseconds limit) {
    return waitFor([&] { return clientCloses_ >= count; }, limit);
}

// Takes the mutex, so callers must not hold it. Each caller ends its connection afterwards, so a
// connection is counted at most once.
void LoopbackHttpServer::noteClientClose() {
    std::lock_guard lock(mutex_);
    ++clientCloses_;
    changed_.notify_all();
}

void LoopbackHttpServer::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before accepting, so a stop wins over a connection that is waiting.
        if (watched[1].revents != 0) return;
        int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // Without this, small writes such as chunk size lines could be delayed to be merged with
        // later ones.
        int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex_);
        // `stop` may have gone through `openSockets_` since the poll. A socket added after that
        // would never be shut down, and joining its thread could block.
        if (stopped_) {
            ::close(socket);
            return;
        }
        openSockets_.insert(socket);
        connections_.emplace_back([this, socket] { serve(socket); });
    }
}

void LoopbackHttpServer::serve(int socket) {
    std::string buffer;
    for (;;) {
        auto request = readRequest(socket, buffer);
        if (!request) {
            bool stopping;
            {
                std::lock_guard lock(mutex_);
                // A shutdown by `stop` ends the read just as a client's close does; the flag tells
                // them apart.
                stopping = stopped_;
            }
            if (!stopping) noteClientClose();
            break;
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so `waitForRequests` can return while the response
            // is still being made or held.
            requests_.push_back(*request);
            changed_.notify_all();
        }
        // Called without the lock, so the handler may use `requests` or the wait functions.
        // Connections call it concurrently, so state it shares needs its own protection.
        Response response = handler_(*request);
        if (!answer(socket, *request, response)) break;
        auto connection = request->header("Connection");
        if (connection && equalIgnoringCase(*connection, "close")) break;
    }
    {
        std::lock_guard lock(mutex_);
        // Removed before the close: once closed, the number can be reused by another descriptor,
        // which `stop` might then shut down.
        openSockets_.erase(socket);
    }
    ::close(socket);
}

LoopbackHttpServer::Wait LoopbackHttpServer::waitForRelease(int socket) {
    {
        std::lock_guard lock(mutex_);
        ++held_;
        changed_.notify_all();
    }
    Wait outcome = Wait::released;
    for (;;) {
        // POLLRDHUP reports that the client closed its sending side without reading anything, so
        // bytes of a following request stay in the socket and do not end the hold.
        pollfd watched[3] = {{releasePipe_[0], POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {socket, POLLRDHUP, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            outcome = Wait::stopped;
            break;
        }
        // When several are ready, stopping comes first, then the client's close, and only then the
        // release.
        if (watched[1].revents != 0) {
            outcome = Wait::stopped;
        } else if (watched[2].revents != 0) {
            outcome = Wait::clientClosed;
        }
        break;
    }
    {
        std::lock_guard lock(mutex_);
        --held_;
    }
    if (outcome == Wait::clientClosed) noteClientClose();
    return outcome;
}

// True means that the connection can carry another request.
bool LoopbackHttpServer::answer(int socket, const Request& request, const Response& response) {
    if (response.delayBeforeHeaders.count() > 0) {
        pollfd stopping{stopPipe_[0], POLLIN, 0};
        // Polling the stop pipe serves as a sleep that `stop` can cut short; 0 means the full
        // delay passed.
        if (::poll(&stopping, 1, static_cast<int>(response.delayBeforeHeaders.count())) != 0) return false;
    }
    if (response.holdBeforeHeaders && waitForRelease(socket) != Wait::released) return false;
    if (response.raw) {
        sendText(socket, *response.raw);
        return false;
    }

    std::uint64_t length = response.body.size() + response.generatedBytes;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reasonPhrase(response.status)) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    switch (response.framing) {
    case Framing::contentLength:
        // A `body` of 5 bytes with 1000 generated ones gives 1005, unless `declaredLength`
        // replaces it.
        head += "Content-Length: " + std::to_string(response.declaredLength.value_or(length)) + "\r\n";
        break;
    case Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    case Framing::untilClose:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    if (!sendText(socket, head)) return false;
    // A HEAD answer has the same header fields, length included, but no body may follow.
    if (request.method == "HEAD") return true;
    if (!sendBody(socket, response)) return false;
    // Kept open only if the client can tell where the body ended. With 100 bytes declared and 60
    // sent, it would wait for the rest, so the close is what shows it the body is short.
    return response.framing != Framing::untilClose && !response.closeAfter &&
           (!response.declaredLength || *response.declaredLength == length);
}

// With a 10-byte `body`, 90 generated bytes, `holdAfter` 40 and `closeAfter` 60, it sends 10 and
// 30 bytes, waits for the release, sends 20 more and closes.
bool LoopbackHttpServer::sendBody(int socket, const Response& response) {
    std::uint64_t total = response.body.size() + response.generatedBytes;
    std::uint64_t end = std::min(total, response.closeAfter.value_or(total));
    std::uint64_t position = 0;
    bool held = false;
    while (position < end) {
        if (response.holdAfter && position >= *response.holdAfter && !held) {
            held = true;
            if (waitForRelease(socket) != Wait::released) return false;
        }
        std::uint64_t stop = end;
        // Ends the piece at the hold point, so that exactly `holdAfter` body bytes are out when
        // the wait begins.
        if (response.holdAfter && !held && position < *response.holdAfter) stop = std::min(stop, *response.holdAfter);
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(stop - position, pieceSize));
        const char* data;
        if (position < response.body.size()) {
            // `body` and the generated bytes lie in different memory, so a piece never spans both.
            count = std::min<std::size_t>(count, response.body.size() - static_cast<std::size_t>(position));
            data = response.body.data() + position;
        } else {
            data = pattern().data() + (position - response.body.size()) % patternPeriod;
        }
        if (response.framing == Framing::chunked) {
            char size[32];
            // A full piece is announced as "100000". `count` is at least 1 here, so no chunk is
            // mistaken for the one of size 0 that ends the body.
            std::snprintf(size, sizeof size, "%zx\r\n", count);
            if (!sendText(socket, size)) return false;
        }
        if (!sendAll(socket, data, count)) {
            // The client closed while the body was on its way, as a hold would have noted.
            bool stopping;
            {
                std::lock_guard lock(mutex_);
                stopping = stopped_;
            }
            if (!stopping) noteClientClose();
            return false;
        }
        if (response.framing == Framing::chunked && !sendText(socket, "\r\n")) return false;
        position += count;
    }
    // Covers a hold at the very point where the connection is to close: with 100 bytes in all and
    // both limits at 40, the loop ends before it could hold. A hold at the full length does not
    // wait.
    if (response.holdAfter && !held && position >= *response.holdAfter && position < total) {
        if (waitForRelease(socket) != Wait::released) return false;
    }
    // Comes before the final chunk is written, so a chunked body cut here stays unterminated, even
    // if all its bytes were sent.
    if (response.closeAfter) {
        ::shutdown(socket, SHUT_RDWR);
        return false;
    }
    if (response.framing == Framing::chunked) return sendText(socket, "0\r\n\r\n");
    return true;
}

}  // namespace norv
