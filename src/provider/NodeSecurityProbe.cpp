/*
 * Asks a node over a real connection whether it speaks TLS: the host is resolved, a socket
 * connected, and bytes are then carried by hand between that socket and an OpenSSL client that
 * sees only memory buffers. Each stage returns an Expected, and the first that fails ends the
 * probe with a readable reason. The node's first bytes settle TLS or plaintext, and the
 * certificate is judged only once TLS has been seen. State lives in locals, except for the block
 * shared with a detached resolver thread and OpenSSL's per-thread error queue, which must be empty
 * before the handshake starts.
 */
#include "provider/NodeSecurityProbe.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <string_view>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "adapters/linux/system/FileDescriptor.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;
using Result = Expected<NodeSecurityAnswer, std::string>;

// The node's names come from outside and go to the log: control characters escaped, and no
// longer than a host name can be.
std::string shown(std::string_view text) {
    // The cut counts input bytes before escaping, so the result can be longer: 253 control bytes
    // give 1012 characters, plus the dots if more followed.
    constexpr std::size_t longest = 253;
    std::string result;
    for (const char c : text.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // The byte 0x1b becomes the four characters \x1b: its high half 1 and low half 11
            // index the digits. Bytes from 0x80 up pass through unchanged.
            static constexpr char digits[] = "0123456789abcdef";
            result += "\\x";
            result += digits[byte >> 4];
            result += digits[byte & 0xf];
        } else {
            result += c;
        }
    }
    if (text.size() > longest) result += "...";
    return result;
}

// Whole seconds are shown as seconds, anything else in milliseconds: 3000 gives "3 s", 1500 gives
// "1500 ms".
std::string seconds(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// A colon in the host marks an IPv6 literal, which is bracketed to keep the port apart: ::1 and
// 443 give [::1]:443.
std::string endpointText(const NodeSecurityQuestion& question) {
    const bool ipv6 = question.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + shown(question.host) + "]" : shown(question.host)) + ":" + std::to_string(question.port);
}

// Never negative, because poll takes a negative time-out as a wait without end. A passed deadline
// gives 0, with which poll looks once and returns.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the descriptor to be ready for `events`; false when the deadline passed first.
bool waitFor(int descriptor, short events, Clock::time_point deadline) {
    // The time left is worked out anew on each turn, so signals that interrupt poll cannot stretch
    // the wait past the deadline.
    for (;;) {
        pollfd ready{descriptor, events, 0};
        const int count = ::poll(&ready, 1, millisecondsUntil(deadline));
        // True for POLLERR and POLLHUP as well, which poll reports unasked, so the caller must
        // still check its next call on the descriptor.
        if (count > 0) return true;
        if (count == 0) return false;
        if (errno != EINTR) return true;  // the next call on the descriptor reports the error
    }
}

// The lists run in parallel: lengths[i] belongs to list[i], and connect needs the length that fits
// the address family.
struct Addresses {
    std::vector<sockaddr_storage> list;
    std::vector<socklen_t> lengths;
};

// Copies the entries out so that the resolver's list can be freed at once. Their order is kept,
// and connectTo tries them in it.
Addresses copyOf(const addrinfo* found) {
    Addresses addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        addresses.list.push_back(address);
        addresses.lengths.push_back(entry->ai_addrlen);
    }
    return addresses;
}

// The resolver has no time-out of its own that a caller sets, so a name is looked up on a thread
// of its own that the probe stops waiting for at the limit; the thread then ends by itself.
Expected<Addresses, std::string> resolve(const NodeSecurityQuestion& question, std::chrono::milliseconds limit) {
    const std::string service = std::to_string(question.port);
    addrinfo hints{};
    // A literal address is parsed here without a query, so it needs no thread and uses none of the
    // limit. A host name makes this call fail and goes on to the lookup below.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(question.host.c_str(), service.c_str(), &hints, &found) == 0) {
        Addresses addresses = copyOf(found);
        ::freeaddrinfo(found);
        return addresses;
    }

    // Owned jointly by the probe and the thread: a lookup that outlasts the probe still writes to
    // live memory, and whichever side ends last frees it.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        int status = 0;
        Addresses addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    // Everything is captured by value, since after a time-out the caller's question may be gone
    // while the thread still runs.
    std::thread([lookup, host = question.host, service] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        Addresses addresses = status == 0 ? copyOf(found) : Addresses{};
        if (found) ::freeaddrinfo(found);
        // Locked only after the slow lookup. Were the mutex held during it, wait_for could not
        // retake it at the limit and the probe would hang on the resolver.
        std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->addresses = std::move(addresses);
        lookup->done = true;
        lookup->finished.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wake-ups and a thread that finished before this wait began.
    if (!lookup->finished.wait_for(lock, limit, [&] { return lookup->done; })) {
        return unexpected("the node's name " + shown(question.host) + " did not resolve within " + seconds(limit));
    }
    if (lookup->status != 0 || lookup->addresses.list.empty()) {
        return unexpected("the node's name " + shown(question.host) + " does not resolve: " + ::gai_strerror(lookup->status));
    }
    return std::move(lookup->addresses);
}

Expected<FileDescriptor, std::string> connectTo(const NodeSecurityQuestion& question, const Addresses& addresses,
                                                std::chrono::milliseconds limit) {
    // One deadline for all the addresses together: if the first of two refuses after 20 ms of
    // 3000, the second has about 2980 left. An address that stays silent uses up the rest and ends
    // the probe.
    const auto deadline = Clock::now() + limit;
    std::string failure = "no address";
    for (std::size_t index = 0; index < addresses.list.size(); ++index) {
        const auto* address = reinterpret_cast<const sockaddr*>(&addresses.list[index]);
        // Non-blocking, so that connect returns at once and the deadline bounds the wait. The
        // sends and receives of the handshake rely on it too: they poll on EAGAIN.
        FileDescriptor socket(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            failure = std::strerror(errno);
            continue;
        }
        if (::connect(socket.get(), address, addresses.lengths[index]) == 0) return socket;
        if (errno != EINPROGRESS) {
            failure = std::strerror(errno);
            continue;
        }
        if (!waitFor(socket.get(), POLLOUT, deadline)) {
            return unexpected("the node " + endpointText(question) + " did not accept a connection within " + seconds(limit));
        }
        // POLLOUT says only that the attempt has ended, not how. SO_ERROR holds the outcome, with
        // 0 for an established connection.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) return socket;
        failure = std::strerror(error);
    }
    return unexpected("the node " + endpointText(question) + " does not accept a connection: " + failure);
}

struct SslDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string openSslError() {
    // Takes the oldest entry, then drops the rest: SSL_get_error consults this queue, and
    // leftovers would distort a later result.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the handshake failed";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

bool isIpAddress(const std::string& name) {
    in6_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1 || ::inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

// The bytes OpenSSL wants sent, sent by this side without SIGPIPE; false when the node has gone.
bool flush(BIO* outgoing, int socket, Clock::time_point deadline) {
    std::array<char, 16384> buffer{};
    // An empty memory buffer ends the loop, so with nothing to send the result is true and the
    // socket is untouched. A socket that stays full until the deadline gives false.
    for (int count; (count = BIO_read(outgoing, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
        for (int offset = 0; offset < count;) {
            const ssize_t sent = ::send(socket, buffer.data() + offset, static_cast<std::size_t>(count - offset), MSG_NOSIGNAL);
            if (sent > 0) {
                // send may take only part of the piece; the next turn carries on from the offset.
                offset += static_cast<int>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(socket, POLLOUT, deadline)) return false;
            } else {
                return false;
            }
        }
    }
    return true;
}

// A TLS record begins with its content type (22 handshake, 21 alert) and the major version 3.
bool looksLikeTls(const char* bytes, ssize_t count) {
    // Needs a count of at least 1. A lone byte is judged by its type; with two or more, 22
    // followed by 3 passes, while text beginning with "H" (72) does not.
    const auto type = static_cast<unsigned char>(bytes[0]);
    return (type == 22 || type == 21) && (count < 2 || static_cast<unsigned char>(bytes[1]) == 3);
}

NodeSecurityAnswer plaintext(std::string reason) { return NodeSecurityAnswer{false, std::move(reason)}; }

// A TLS client on memory buffers, so that this side does the socket's reads and writes: it sees
// the node's first bytes before OpenSSL does, and a write to a node that has gone raises no
// SIGPIPE.
struct TlsClient {
    std::unique_ptr<SSL_CTX, SslDeleter> context;
    std::unique_ptr<SSL, SslDeleter> ssl;
    BIO* incoming = nullptr;  // owned by `ssl`
    BIO* outgoing = nullptr;  // owned by `ssl`
};

Expected<TlsClient, std::string> tlsClientFor(const NodeSecurityQuestion& question, const std::string& name,
                                              const std::string& shownName) {
    TlsClient client;
    client.context.reset(SSL_CTX_new(TLS_client_method()));
    if (!client.context || SSL_CTX_set_default_verify_paths(client.context.get()) != 1) {
        return unexpected("the TLS client for the node's probe cannot be set up: " + openSslError());
    }
    // Verified after the handshake, so that a TLS node with a certificate that does not hold is
    // still known for TLS and refused with the verifier's reason.
    SSL_CTX_set_verify(client.context.get(), SSL_VERIFY_NONE, nullptr);
    client.ssl.reset(SSL_new(client.context.get()));
    client.incoming = BIO_new(BIO_s_mem());
    client.outgoing = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the buffers have no other owner, so this path frees them itself; BIO_free
    // accepts null.
    if (!client.ssl || !client.incoming || !client.outgoing) {
        BIO_free(client.incoming);
        BIO_free(client.outgoing);
        return unexpected("the TLS client for the node's probe cannot be set up: " + openSslError());
    }
    SSL* ssl = client.ssl.get();
    SSL_set_bio(ssl, client.incoming, client.outgoing);
    bool named = false;
    // Sets what the verifier compares the certificate with: an address against its IP entries, a
    // name against its host names. Verification still runs under SSL_VERIFY_NONE; its result is
    // only kept instead of ending the handshake.
    if (isIpAddress(name)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
    }
    // The wire form puts a length byte before each name: "h2" and "http/1.1" become 2, h2, 8,
    // http/1.1, 12 bytes in all. One byte cannot hold a length over 255 and an empty name is not
    // allowed, so both are left out.
    std::string protocols;
    for (const std::string& protocol : question.alpn) {
        if (protocol.empty() || protocol.size() > 255) continue;
        protocols += static_cast<char>(protocol.size());
        protocols += protocol;
    }
    const auto* wire = reinterpret_cast<const unsigned char*>(protocols.data());
    // SSL_set_alpn_protos returns 0 on success, the reverse of the calls above.
    if (!named || (!protocols.empty() && SSL_set_alpn_protos(ssl, wire, static_cast<unsigned>(protocols.size())) != 0)) {
        return unexpected("the TLS client hello for " + shownName + " cannot be made: " + openSslError());
    }
    return client;
}

// The verdict on a node that answered with TLS: its certificate, whenever it sent one, also when
// the handshake broke off later.
Result judge(SSL* ssl, const std::string& node, const std::string& shownName, const std::string& handshakeFailure) {
    // The certificate's presence is checked first because SSL_get_verify_result also reports
    // X509_V_OK when none came. With none, a finished handshake is an error, while one that broke
    // off still counts as TLS and carries its failure in the reason.
    if (SSL_get0_peer_certificate(ssl) != nullptr) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            return unexpected(node + " speaks TLS, but its certificate does not hold for " + shownName + ": " +
                              X509_verify_cert_error_string(verified));
        }
    } else if (handshakeFailure.empty()) {
        return unexpected(node + " speaks TLS, but shows no certificate for " + shownName);
    }
    const std::string answered = node + " answered a TLS client hello for " + shownName + " with ";
    if (!handshakeFailure.empty()) {
        return NodeSecurityAnswer{true, answered + "TLS, though the probe's handshake broke off: " + handshakeFailure};
    }
    const unsigned char* chosen = nullptr;
    unsigned chosenLength = 0;
    // The chosen name points into OpenSSL's memory and has no terminator, hence the explicit
    // length; 0 means that the node chose none.
    SSL_get0_alpn_selected(ssl, &chosen, &chosenLength);
    const std::string alpn =
        chosenLength == 0 ? std::string() : ", ALPN " + std::string(reinterpret_cast<const char*>(chosen), chosenLength);
    return NodeSecurityAnswer{true, answered + SSL_get_version(ssl) + alpn + ", and its certificate holds"};
}

}  // namespace

Result NodeSecurityProbe::detect(const NodeSecurityQuestion& question) { return detect(question, Limits{}); }

Result NodeSecurityProbe::detect(const NodeSecurityQuestion& question, Limits limits) {
    auto addresses = resolve(question, limits.resolve);
    if (!addresses) return unexpected(addresses.error());
    auto socket = connectTo(question, *addresses, limits.connect);
    if (!socket) return unexpected(socket.error());
    // Without a server name, the host takes its place in the client hello and in the certificate
    // check.
    const std::string name = question.serverName.empty() ? question.host : question.serverName;
    const std::string shownName = shown(name);
    auto client = tlsClientFor(question, name, shownName);
    if (!client) return unexpected(client.error());
    SSL* ssl = client->ssl.get();

    const std::string node = "the node " + endpointText(question);
    ERR_clear_error();
    auto deadline = Clock::now() + limits.answer;
    bool answered = false;
    std::string handshakeFailure;
    for (;;) {
        // Each turn lets OpenSSL go as far as its buffered input allows, sends what it produced
        // and reads more if it asks. The first turn has no input, so it yields the client hello
        // and SSL_ERROR_WANT_READ.
        const int step = SSL_connect(ssl);
        const int error = step == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, step);
        // The failure is noted but the loop is not left yet, so that an alert OpenSSL has queued
        // still goes out through flush.
        if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) handshakeFailure = openSslError();
        if (!flush(client->outgoing, socket->get(), deadline)) {
            if (!answered) return plaintext(node + " closed the connection on a TLS client hello");
            if (handshakeFailure.empty()) handshakeFailure = "the node closed the connection";
            break;
        }
        // Finished and failed handshakes both leave here; an empty handshakeFailure marks the
        // finished one.
        if (error != SSL_ERROR_WANT_READ) break;
        if (!waitFor(socket->get(), POLLIN, deadline)) {
            if (!answered) {
                return plaintext(node + " answered a TLS client hello with nothing for " + seconds(limits.answer) +
                                 ": it waits for a protocol of its own");
            }
            handshakeFailure = "the handshake did not finish within " + seconds(limits.handshake);
            break;
        }
        std::array<char, 16384> buffer{};
        const ssize_t count = ::recv(socket->get(), buffer.data(), buffer.size(), 0);
        // A wake-up without data is no answer: the loop turns again under the same deadline.
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count <= 0) {
            const std::string how = count == 0 ? "closed" : "reset";
            if (!answered) return plaintext(node + " " + how + " the connection on a TLS client hello");
            handshakeFailure = "the node " + how + " the connection";
            break;
        }
        if (!answered) {
            if (!looksLikeTls(buffer.data(), count)) {
                return plaintext(node + " answered a TLS client hello with bytes that are not TLS");
            }
            answered = true;
            // The handshake gets a limit of its own from here: with the defaults, a node that
            // first answers after 1900 ms still has 3000 ms to finish.
            deadline = Clock::now() + limits.handshake;
        }
        // A record may arrive in pieces; OpenSSL keeps asking for more until it is whole.
        BIO_write(client->incoming, buffer.data(), static_cast<int>(count));
    }
    // Still unanswered here means that SSL_connect failed before the node sent a byte, so there is
    // no verdict either way.
    if (!answered) return unexpected("the TLS client hello for " + shownName + " cannot be sent: " + handshakeFailure);
    return judge(ssl, node, shownName, handshakeFailure);
}

}  // namespace norv
