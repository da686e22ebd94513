// A small HTTP/1.1 server on 127.0.0.1 at a port the system picks, for tests and benchmarks.
// Each request is answered by the handler the test gives; the answer can misbehave on purpose:
// hold before its header fields or in the middle of its body until `release`, close the
// connection part-way, declare a length it does not send, or send raw bytes.
//
// Bodies can be generated on the fly (`generatedBytes`), so a gigabyte costs no memory; the
// generated stream is the same every time, and `generated` gives any part of it for checking.
//
// Threading: one thread accepts, one thread serves each connection (keep-alive). The handler runs
// on those threads. Every other call from any thread. Stopping (or destroying) ends every hold
// and every connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace norv {

class LoopbackHttpServer {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    struct Request {
        std::string method;
        std::string target;  // path and query, as sent
        Fields headers;      // names as sent
        std::string body;
        // The first field of that name, compared without regard to case.
        std::optional<std::string> header(std::string_view name) const;
    };

    enum class Framing { contentLength, chunked, untilClose };

    struct Response {
        int status = 200;
        Fields headers;                     // sent as given, after the status line
        std::string body;                   // the body starts with these bytes ...
        std::uint64_t generatedBytes = 0;   // ... followed by this much of the generated stream
        Framing framing = Framing::contentLength;
        std::optional<std::uint64_t> declaredLength;  // a Content-Length other than the real one
        std::optional<std::uint64_t> closeAfter;      // body bytes sent before the connection closes
        std::optional<std::uint64_t> holdAfter;       // body bytes sent before waiting for `release`
        bool holdBeforeHeaders = false;                // wait for `release` before answering at all
        std::chrono::milliseconds delayBeforeHeaders{0};
        std::optional<std::string> raw;  // sent verbatim in place of a response; then the connection closes

        static Response text(int status, std::string body);
        static Response redirect(int status, std::string location);
    };

    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "/") const;

    std::vector<Request> requests() const;
    // Lets every held response go on, now and from now on.
    void release();
    void stop();

    // Wait until that many requests arrived, that many responses are held, or clients closed
    // that many connections; false when `limit` passes first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool waitForHeld(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool waitForClientCloses(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Bytes of the generated stream from `offset`.
    static void generated(std::uint64_t offset, std::span<char> into);

private:
    struct Connection;

    void acceptLoop();
    void serve(int socket);
    bool answer(int socket, const Request& request, const Response& response);
    bool sendBody(int socket, const Response& response);
    enum class Wait { released, stopped, clientClosed };
    Wait waitForRelease(int socket);
    bool waitFor(std::function<bool()> done, std::chrono::milliseconds limit);
    void noteClientClose();

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    int releasePipe_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::size_t held_ = 0;
    std::size_t clientCloses_ = 0;
    std::set<int> openSockets_;
    std::vector<std::thread> connections_;
    bool stopped_ = false;
    std::thread acceptor_;
};

}  // namespace norv
