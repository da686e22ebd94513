#include "adapters/gtk/webkit/WebKitLoadError.h"

#include <gio/gio.h>

#include <string>

#include "platform/HttpError.h"
#include "platform/WebViewNavigationDelegate.h"

namespace norv::WebKitLoadError {
namespace {

constexpr std::int64_t fileDoesNotExist = -1100;

// The texts the HTTP adapter gives the same codes, so that one failure reads alike wherever it
// is shown.
std::string describe(std::int64_t code) {
    switch (code) {
    case HttpError::timedOut: return "The request timed out.";
    case HttpError::cannotFindHost: return "A server with the specified hostname could not be found.";
    case HttpError::cannotConnectToHost: return "Could not connect to the server.";
    case HttpError::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case HttpError::networkConnectionLost: return "The network connection was lost.";
    case HttpError::badServerResponse: return "The server sent a response that could not be read.";
    case HttpError::unsupportedURL: return "The URL is not supported.";
    case HttpError::httpTooManyRedirects: return "The server redirected too many times.";
    case HttpError::serverCertificateUntrusted: return "The certificate of this server is not trusted.";
    case HttpError::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case HttpError::cancelled: return HttpError::cancelledError().localizedDescription;
    case fileDoesNotExist: return "The requested file does not exist.";
    default: return "An unknown network error occurred.";
    }
}

PlatformError url(std::int64_t code) { return HttpError::make(code, describe(code)); }

PlatformError webKit(std::int64_t code, std::string description) {
    return PlatformError{std::string(WebKitError::domain), code, std::move(description)};
}

std::int64_t ioCode(std::int64_t code, bool networkAvailable) {
    switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED: return HttpError::cannotConnectToHost;
    case G_IO_ERROR_HOST_UNREACHABLE: return networkAvailable ? HttpError::cannotConnectToHost
                                                              : HttpError::notConnectedToInternet;
    case G_IO_ERROR_NETWORK_UNREACHABLE: return HttpError::notConnectedToInternet;
    case G_IO_ERROR_HOST_NOT_FOUND: return networkAvailable ? HttpError::cannotFindHost
                                                            : HttpError::notConnectedToInternet;
    case G_IO_ERROR_TIMED_OUT: return HttpError::timedOut;
    case G_IO_ERROR_CANCELLED: return HttpError::cancelled;
    case G_IO_ERROR_CONNECTION_CLOSED: return HttpError::networkConnectionLost;
    case G_IO_ERROR_NOT_CONNECTED: return HttpError::networkConnectionLost;
    case G_IO_ERROR_INVALID_DATA: return HttpError::badServerResponse;
    default: return HttpError::unknown;
    }
}

}  // namespace

PlatformError fromGError(std::string_view domain, std::int64_t code, std::string_view message, bool networkAvailable) {
    if (domain == "g-io-error-quark") {
        const std::int64_t mapped = ioCode(code, networkAvailable);
        if (mapped != HttpError::unknown) return url(mapped);
    } else if (domain == "g-resolver-error-quark") {
        // Not found or a temporary failure: without a network every name fails to resolve.
        return url(networkAvailable ? HttpError::cannotFindHost : HttpError::notConnectedToInternet);
    } else if (domain == "g-tls-error-quark") {
        return url(code == G_TLS_ERROR_BAD_CERTIFICATE ? HttpError::serverCertificateUntrusted
                                                       : HttpError::secureConnectionFailed);
    } else if (domain == "soup-session-error-quark") {
        // SOUP_SESSION_ERROR_PARSING, _ENCODING, _TOO_MANY_REDIRECTS
        if (code == 0 || code == 1) return url(HttpError::badServerResponse);
        if (code == 2) return url(HttpError::httpTooManyRedirects);
    } else if (domain == "webkit-network-error-quark") {
        switch (code) {
        case 300: return url(HttpError::networkConnectionLost);  // TRANSPORT
        case 301: return url(HttpError::unsupportedURL);         // UNKNOWN_PROTOCOL
        case 302: return url(HttpError::cancelled);              // CANCELLED
        case 303: return url(fileDoesNotExist);                  // FILE_DOES_NOT_EXIST
        default: break;
        }
    } else if (domain == "webkit-policy-error-quark") {
        switch (code) {
        case 100: return webKit(code, "Content with the specified MIME type can’t be shown");
        case 101: return webKit(code, "The URL can’t be shown");
        case 102: return webKit(code, "Frame load interrupted");
        case 103: return webKit(code, "Not allowed to use restricted network port");
        default: break;
        }
    }
    // Nothing we know: keep the engine's own words, which say more than a generic text.
    return HttpError::make(HttpError::unknown, message.empty() ? describe(HttpError::unknown) : std::string(message));
}

PlatformError fromGError(const GError& error, bool networkAvailable) {
    const char* domain = g_quark_to_string(error.domain);
    return fromGError(domain ? domain : "", error.code, error.message ? error.message : "", networkAvailable);
}

PlatformError fromTlsCertificateFlags(unsigned flags) {
    const unsigned certificateFaults = G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY |
                                       G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED |
                                       G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_INSECURE;
    return url((flags & certificateFaults) != 0 ? HttpError::serverCertificateUntrusted
                                                : HttpError::secureConnectionFailed);
}

PlatformError timedOut() { return url(HttpError::timedOut); }

}  // namespace norv::WebKitLoadError
