// Arbitrary bytes as what a web server answers a request with, fed to a transfer through a socket
// pair in place of a connection (nothing leaves the process), so that the response's header
// lines reach the transfer's own reading as curl hands them over, redirects and their rule
// included. The bytes up to the first line break are also a redirect's Location, checked against
// an https load. Nothing crashes; the fields read carry no line feed and their values no space
// at either end, and a redirect the rule
// refuses is never followed.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "adapters/linux/http/CurlRedirectRule.h"
#include "adapters/linux/http/CurlTransfer.h"

namespace {

using namespace norv;

class Discard final : public CurlTransfer::Receiver {
public:
    void responseArrived(const HttpResponse&) override {}
    bool receiveBody(std::span<const char>) override { return true; }
};

// The one connection the transfer may open: the socket holding the answer, once.
struct Connection {
    std::string_view answer;
    bool opened = false;
    int ends[2] = {-1, -1};

    static curl_socket_t open(void* self, curlsocktype, curl_sockaddr*) {
        auto& connection = *static_cast<Connection*>(self);
        if (connection.opened) return CURL_SOCKET_BAD;
        connection.opened = true;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection.ends) != 0) std::abort();
        const int far = connection.ends[1];
        if (!connection.answer.empty()) {
            ::send(far, connection.answer.data(), connection.answer.size(), MSG_NOSIGNAL);
        }
        ::shutdown(far, SHUT_WR);
        return connection.ends[0];
    }
    static int alreadyConnected(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }
    ~Connection() {
        if (ends[1] >= 0) ::close(ends[1]);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) std::abort();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string_view location = input.substr(0, input.find('\n'));
    (void)CurlRedirectRule::allows("https://app.norv.example/account", location);
    (void)CurlRedirectRule::allows("http://127.0.0.1:8080/a/b?c", location);

    Discard receiver;
    auto transfer = CurlTransfer::make(HttpRequest(*Url::parse("http://127.0.0.1:9/start")), {}, receiver);
    if (!transfer) std::abort();
    Connection connection{input};
    CURL* easy = (*transfer)->easy();
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Connection::open);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &connection);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Connection::alreadyConnected);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, +[](void*, curl_socket_t socket) { return ::close(socket); });
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 2000L);
    (void)curl_easy_perform(easy);

    if (const auto response = (*transfer)->finalResponse()) {
        for (const auto& [name, value] : response->allHeaderFields) {
            if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
            if (!value.empty() && (value.front() == ' ' || value.back() == ' ' || value.back() == '\r')) std::abort();
        }
    }
    if ((*transfer)->refusal() && (*transfer)->effectiveUrl() != "http://127.0.0.1:9/start") std::abort();
    return 0;
}
