// An HTTPS proxy on 127.0.0.1 for one host: a client that asks to CONNECT to that host gets a TLS
// server with the certificate given, whose requests go on in plain HTTP to a loopback server.
// Any other host is refused. Clients find it through the standard proxy environment, so the
// program under test resolves and reaches nothing outside the test.
//
// Threading: one thread accepts, one serves each connection; stopping (or destroying) ends all.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace norv {

class TestSigningIdentity;

class TlsConnectProxy {
public:
    TlsConnectProxy(std::string host, const TestSigningIdentity& server, int upstreamPort);
    ~TlsConnectProxy();
    TlsConnectProxy(const TlsConnectProxy&) = delete;
    TlsConnectProxy& operator=(const TlsConnectProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", as the proxy environment names it.
    std::string url() const;

private:
    void acceptConnections();
    void serve(int client);
    void relay(int client);

    std::string host_;
    int upstreamPort_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace norv
