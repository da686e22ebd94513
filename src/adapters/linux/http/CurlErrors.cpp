/*
 * Turns curl result codes, and a few failures found without curl, into the `PlatformError` values
 * of `HttpError`. `toPlatformError` picks a code with `codeFor` and adds the standard description
 * for it; the named functions below it build one fixed error each. Nothing here keeps state, so
 * the order of calls does not matter.
 */
#include "adapters/linux/http/CurlErrors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/HttpError.h"

namespace norv::CurlErrors {
namespace {

bool isWebUrl(std::string_view url) {
    auto startsWithIgnoringCase = [&](std::string_view prefix) {
        return url.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), url.begin(),
                          [](char p, char c) { return p == std::tolower(static_cast<unsigned char>(c)); });
    };
    return startsWithIgnoringCase("http://") || startsWithIgnoringCase("https://");
}

std::int64_t codeFor(CURLcode code, long osErrno, std::string_view effectiveUrl) {
    switch (code) {
    // `CurlEngine` ends an idle transfer with this same code, so an idle timeout and curl's own
    // timeouts map alike.
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::cannotFindHost;
    case CURLE_PROXY:
        // The proxy answered but could not reach the host for us.
        return HttpError::cannotConnectToHost;
    case CURLE_COULDNT_CONNECT:
        // The only case that looks at `osErrno`: ENETUNREACH means there is no route out, while
        // ECONNREFUSED, for example, falls to the host.
        return osErrno == ENETUNREACH || osErrno == ENETDOWN ? HttpError::notConnectedToInternet
                                                              : HttpError::cannotConnectToHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
        return HttpError::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
        return HttpError::badServerResponse;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return isWebUrl(effectiveUrl) ? HttpError::badServerResponse : HttpError::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return HttpError::badURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpError::httpTooManyRedirects;
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpError::cannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION:
        return HttpError::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return HttpError::secureConnectionFailed;
    case CURLE_WRITE_ERROR:
        return HttpError::cannotWriteToFile;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpError::dataLengthExceedsMaximum;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpError::cancelled;
    default:
        // Takes in `CURLE_OK` too, so callers must rule out success before they ask for an error.
        return HttpError::unknown;
    }
}

std::string describe(std::int64_t code) { return HttpError::description(code); }

}  // namespace

PlatformError toPlatformError(CURLcode code, long osErrno, std::string_view effectiveUrl) {
    std::int64_t mapped = codeFor(code, osErrno, effectiveUrl);
    return HttpError::make(mapped, describe(mapped));
}

PlatformError malformedRequest() {
    return HttpError::make(HttpError::badURL, "The request is malformed and was not sent.");
}

PlatformError cannotCreateFile() {
    return HttpError::make(HttpError::cannotCreateFile, "The download could not create its file.");
}

PlatformError cannotWriteToFile() {
    return HttpError::make(HttpError::cannotWriteToFile, describe(HttpError::cannotWriteToFile));
}

PlatformError insecureRedirect() {
    return HttpError::make(HttpError::appTransportSecurityRequiresSecureConnection,
                           describe(HttpError::appTransportSecurityRequiresSecureConnection));
}

PlatformError bodyTooLong() {
    return HttpError::make(HttpError::dataLengthExceedsMaximum, describe(HttpError::dataLengthExceedsMaximum));
}

// Zero will do for the error number, as this code's case does not read it. The result is the same
// `cannotFindHost` error that an unresolved host gives.
PlatformError proxyNotFound() { return toPlatformError(CURLE_COULDNT_RESOLVE_PROXY, 0); }

}  // namespace norv::CurlErrors
