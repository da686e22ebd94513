// TLS in the curl adapter: a server whose certificate the system does not trust is refused, and
// a server that does not speak TLS fails the secure connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "adapters/linux/http/CurlHttpSessionFactory.h"
#include "adapters/linux/system/RunLoopMainQueue.h"
#include "platform/HttpError.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigningIdentity.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Result = Expected<HttpDataResponse, PlatformError>;

// Accepts one connection on 127.0.0.1 and offers a self-signed certificate for it, or answers
// in plain text without waiting for the client's first bytes.
class OneConnectionServer {
public:
    enum class Mode { selfSignedTls, plainText };

    // Binds to port 0, because address starts zeroed and sin_port is left alone, so the kernel
    // picks a free port and parallel test runs do not collide. The certificate and key make a
    // round trip through PEM text to become the OpenSSL objects that the context needs.
    explicit OneConnectionServer(Mode mode) : mode_(mode), identity_(TestSigningIdentity::root("127.0.0.1")) {
        context_ = SSL_CTX_new(TLS_server_method());
        std::string certificatePem = identity_.certificatePem(), keyPem = identity_.keyPem();
        // The BIO reads straight from the string's memory without copying it, so both PEM strings
        // must stay alive until the BIOs are freed below.
        BIO* certificate = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
        BIO* key = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
        X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
        EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        // The context takes its own references to the certificate and the key, which is why both
        // can be freed straight after.
        SSL_CTX_use_certificate(context_, x509);
        SSL_CTX_use_PrivateKey(context_, privateKey);
        X509_free(x509);
        EVP_PKEY_free(privateKey);
        BIO_free(certificate);
        BIO_free(key);

        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        // After this call, address holds the port the kernel chose, in network byte order. url()
        // needs it, so it must be read before a client is given the address.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, since serveOne reads listener_ and context_ from the new thread as soon as
        // it runs.
        thread_ = std::thread([this] { serveOne(); });
    }
    // Joins before releasing anything, as the thread still uses the listener and the context. The
    // thread waits in accept until a client connects, so a test has to make one request to url()
    // before the server goes out of scope.
    ~OneConnectionServer() {
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    bool handshakeCompleted() const { return handshakeCompleted_; }

private:
    void serveOne() {
        int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) return;
        if (mode_ == Mode::plainText) {
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain";
            ::send(socket, answer, sizeof answer - 1, MSG_NOSIGNAL);
            char ignored[4096];
            // Reads and drops what the client sends until it closes its side. Closing a socket
            // with unread bytes can reset the connection, and the client might then see a reset
            // instead of the plain text answer.
            while (::recv(socket, ignored, sizeof ignored, 0) > 0) {
            }
            ::close(socket);
            return;
        }
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, socket);
        // A return of 1 means the handshake finished on both sides. A client that rejects the
        // certificate breaks off earlier, so the flag stays false.
        if (SSL_accept(ssl) == 1) {
            handshakeCompleted_ = true;
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            SSL_write(ssl, answer, sizeof answer - 1);
        }
        // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not
        // close it and the socket is closed separately.
        SSL_free(ssl);
        ::close(socket);
        ERR_clear_error();
    }

    Mode mode_;
    TestSigningIdentity identity_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    bool handshakeCompleted_ = false;
};

class HttpTlsTest : public testing::Test {
protected:
    TemporaryFolder folder;
    RunLoopMainQueue mainQueue;
    // Built from folder's path, so folder has to be declared before it.
    CurlHttpSessionFactory http{folder.path()};

    // Turns the asynchronous task into a blocking call: it starts the request, runs the main queue
    // until something stops it, then returns what arrived. The completion hops to the main queue
    // before writing outcome, so outcome is written and read on the thread that runs the queue.
    Result load(const std::string& url) {
        std::optional<Result> outcome;
        auto session = http.makeSession(HttpSessionConfiguration::ephemeral());
        session
            ->dataTask(HttpRequest(*Url::parse(url)),
                       [this, &outcome](Result result) {
                           mainQueue.async([this, &outcome, result = std::move(result)] {
                               outcome = result;
                               mainQueue.stop();
                           });
                       })
            ->resume();
        // Ends the wait after 20 seconds if no completion comes. outcome is then still empty, and
        // the caller gets an error with code 0 instead of hanging.
        mainQueue.asyncAfter(20s, [this] { mainQueue.stop(); });
        mainQueue.run();
        if (!outcome) return unexpected(PlatformError{"test", 0, "no completion"});
        return *outcome;
    }
};

TEST_F(HttpTlsTest, CertificateTheSystemDoesNotTrustIsRefused) {
    OneConnectionServer server(OneConnectionServer::Mode::selfSignedTls);
    Result result = load(server.url());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::serverCertificateUntrusted) << result.error().localizedDescription;
    // Shows that the client gave up during the handshake, before any request or answer could pass
    // over the connection.
    EXPECT_FALSE(server.handshakeCompleted());
}

TEST_F(HttpTlsTest, ServerThatDoesNotSpeakTlsFailsTheSecureConnection) {
    OneConnectionServer server(OneConnectionServer::Mode::plainText);
    Result result = load(server.url());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, HttpError::secureConnectionFailed) << result.error().localizedDescription;
}

}  // namespace
}  // namespace norv
