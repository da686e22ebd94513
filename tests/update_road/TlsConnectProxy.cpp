/*
 * Stands in for the update host: it accepts proxy clients on a loopback port, answers CONNECT for
 * one host, ends the TLS itself with the given certificate and passes the plain bytes to a local
 * HTTP server. One thread accepts, and each client gets a thread that relays until either side
 * closes. The mutex guards the client list, the thread list and the stopping flag. The destructor
 * wakes blocked threads by shutting their sockets down and then joins them.
 */
#include "TlsConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TestSigningIdentity.h"

namespace norv {
namespace {

// The kernel may take only part of the data: of 100 bytes it may accept 60, and the loop sends the
// other 40. MSG_NOSIGNAL turns a vanished client into a false result instead of a SIGPIPE.
bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The size is narrowed to int for OpenSSL; the relay passes at most one 64 KiB buffer.
bool sslWriteAll(SSL* ssl, const char* data, std::size_t size) {
    while (size > 0) {
        const int written = SSL_write(ssl, data, static_cast<int>(size));
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The request head of a proxy client, up to its empty line; empty when the client went away.
std::string readHead(int socket) {
    std::string head;
    char c = 0;
    // Reads single bytes so that nothing after the empty line is consumed: what follows is the
    // client's TLS handshake, which SSL_accept must find in the socket. A head that reaches 8192
    // bytes without ending counts as none.
    while (head.size() < 8192 && ::recv(socket, &c, 1, 0) == 1) {
        head += c;
        if (head.ends_with("\r\n\r\n")) return head;
    }
    return {};
}

// The caller owns the returned socket; -1 means that nothing listens there or the connection
// failed.
int connectTo(int port) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(upstream);
        return -1;
    }
    return upstream;
}

}  // namespace

TlsConnectProxy::TlsConnectProxy(std::string host, const TestSigningIdentity& server, int upstreamPort)
    : host_(std::move(host)), upstreamPort_(upstreamPort) {
    context_ = SSL_CTX_new(TLS_server_method());
    const std::string certificatePem = server.certificatePem(), keyPem = server.keyPem();
    BIO* certificates = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    BIO* key = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    X509* leaf = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr);
    EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    if (!leaf || !privateKey || SSL_CTX_use_certificate(context_, leaf) != 1 ||
        SSL_CTX_use_PrivateKey(context_, privateKey) != 1) {
        throw std::runtime_error("the proxy's certificate does not load");
    }
    // The context holds its own references to certificate and key, so these can be released.
    X509_free(leaf);
    EVP_PKEY_free(privateKey);
    BIO_free(certificates);
    BIO_free(key);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel pick a free one; getsockname reads it back for
    // url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        throw std::runtime_error("the proxy cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the context at once.
    acceptor_ = std::thread([this] { acceptConnections(); });
}

TlsConnectProxy::~TlsConnectProxy() {
    {
        // The lock is released before the joins below, since each client thread needs it to
        // finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor has ended no thread can be added, so the list is walked without the lock.
    acceptor_.join();
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
    SSL_CTX_free(context_);
}

std::string TlsConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TlsConnectProxy::acceptConnections() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Checking the flag and registering the client under one lock leaves no gap: either the
        // destructor finds the client in the list or this thread sees that it is stopping.
        std::lock_guard lock(mutex_);
        if (client < 0 || stopping_) {
            if (client >= 0) ::close(client);
            return;
        }
        clients_.push_back(client);
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void TlsConnectProxy::serve(int client) {
    // TLS writes go through write(2), which raises SIGPIPE when the client has gone (NORV quits
    // or ends in the middle of a download); blocked on this thread, the write fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    relay(client);
    std::lock_guard lock(mutex_);
    // Removed before it is closed, under the same lock, so the destructor cannot shut down a
    // descriptor number that has been reused.
    std::erase(clients_, client);
    ::close(client);
}

void TlsConnectProxy::relay(int client) {
    const std::string head = readHead(client);
    // The space after the port ends the match, so ":4430" is refused.
    const std::string wanted = "CONNECT " + host_ + ":443 ";
    if (!head.starts_with(wanted)) {
        static constexpr char refused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (!head.empty()) sendAll(client, refused, sizeof refused - 1);
        return;
    }
    static constexpr char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    // The server is reached before success is reported, so a client is not promised a tunnel that
    // leads nowhere.
    const int upstream = connectTo(upstreamPort_);
    if (upstream < 0 || !sendAll(client, established, sizeof established - 1)) {
        if (upstream >= 0) ::close(upstream);
        return;
    }
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
        char buffer[64 * 1024];
        for (;;) {
            // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling
            // while some are pending could wait forever.
            if (SSL_pending(ssl) == 0) {
                pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
                if (::poll(fds, 2, -1) <= 0) break;
                // Any event counts, including a hang-up: recv then returns zero or an error and
                // the relay ends.
                if (fds[1].revents != 0) {
                    const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
                    if (got <= 0 || !sslWriteAll(ssl, buffer, static_cast<std::size_t>(got))) break;
                    continue;
                }
                if (fds[0].revents == 0) continue;
            }
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0 || !sendAll(upstream, buffer, static_cast<std::size_t>(got))) break;
        }
        // Tells the client that the stream ended on purpose and was not cut off.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(upstream);
}

}  // namespace norv
