// One curl easy handle set up for a request: method, header fields, body, time-outs, redirects,
// protocols, and the parsing of the response's header fields. Used on the engine's worker
// thread only.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"

namespace norv {

class CurlTransfer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Where the transfer's results go; it outlives the transfer.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        // The final response, once, just before its first body bytes.
        virtual void responseArrived(const HttpResponse& response) = 0;
        // False fails the transfer with a write error.
        virtual bool receiveBody(std::span<const char> bytes) = 0;
    };

    struct Options {
        Seconds requestTimeout{60};
        Seconds resourceTimeout{7 * 24 * 3600};
        // A download reads in large pieces; a data task's body is small.
        bool largeReceiveBuffer = false;
        // curl's proxy for the request; empty for a direct connection.
        std::string proxy;
    };

    // Fails without a handle when the request cannot be sent as given.
    static Expected<std::unique_ptr<CurlTransfer>, PlatformError> make(const HttpRequest& request, Options options,
                                                                       Receiver& receiver);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* easy() const { return easy_; }
    // Idle means no byte received or sent, connecting included.
    TimePoint idleDeadline() const;
    // The last response whose header fields arrived whole, for the end of the transfer.
    std::optional<HttpResponse> finalResponse() const;
    long osErrno() const;
    // The URL curl was loading when it stopped, after any redirects.
    std::string effectiveUrl() const;
    // An HTTP proxy answered the tunnel's CONNECT with something other than success: it could
    // not reach the host.
    bool proxyRefusedTunnel() const;
    // Why the transfer itself stopped a load that curl would have gone on with, if it did.
    const std::optional<PlatformError>& refusal() const { return refusal_; }

private:
    CurlTransfer(const HttpRequest& request, Options options, Receiver& receiver);
    HttpResponse responseNow() const;
    // The response whose header fields are arriving is a redirect, which curl follows.
    bool isRedirect() const;

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                          curl_off_t uploaded);

    using Fields = std::vector<std::pair<std::string, std::string>>;

    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    Url requestUrl_;
    Bytes body_;
    Seconds requestTimeout_;
    Receiver& receiver_;

    TimePoint lastActivity_;
    curl_off_t lastDownloaded_ = 0;
    curl_off_t lastUploaded_ = 0;
    Fields fieldsInProgress_;
    std::optional<Fields> completeFields_;
    bool bodyStarted_ = false;
    std::optional<PlatformError> refusal_;
};

}  // namespace norv
