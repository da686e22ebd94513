/*
 * Translates a load failure, given as an error domain, code and message, into the shell's own
 * error. The domain picks a branch, the branch maps the code, and a code with no mapping falls
 * through to one shared ending that reports an unknown error with the engine's message. Network
 * trouble becomes an HttpError code with its standard description, while policy errors keep
 * WebKit's domain and code.
 */
#include "adapters/gtk/webkit/WebKitLoadError.h"

#include <webkit2/webkit2.h>

#include <string>

#include "platform/HttpError.h"
#include "platform/WebViewNavigationDelegate.h"

namespace norv::WebKitLoadError {
namespace {

PlatformError url(std::int64_t code) { return HttpError::make(code, HttpError::description(code)); }

PlatformError webKit(std::int64_t code, std::string description) {
    return PlatformError{std::string(WebKitError::domain), code, std::move(description)};
}

// HttpError::unknown doubles as "no mapping" here: `fromGError` tests for it and then goes on to
// its last line, where the engine's message is kept. The network state changes only the cases that
// look alike offline: an unreachable host is cannotConnectToHost with a network and
// notConnectedToInternet without one.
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

// Domains are compared by name because a quark's number is handed out at run time and can differ
// between processes.
bool is(std::string_view domain, GQuark quark) { return domain == g_quark_to_string(quark); }

}  // namespace

// Each branch returns only for codes it knows. A known domain with an unlisted code leaves its
// branch without returning and ends like an unknown domain. The resolver and TLS branches are the
// exceptions: they return for any code.
PlatformError fromGError(std::string_view domain, std::int64_t code, std::string_view message, bool networkAvailable) {
    if (is(domain, G_IO_ERROR)) {
        const std::int64_t mapped = ioCode(code, networkAvailable);
        if (mapped != HttpError::unknown) return url(mapped);
    } else if (is(domain, G_RESOLVER_ERROR)) {
        // Not found or a temporary failure: without a network every name fails to resolve.
        return url(networkAvailable ? HttpError::cannotFindHost : HttpError::notConnectedToInternet);
    } else if (is(domain, G_TLS_ERROR)) {
        // Only a bad certificate is blamed on the server's certificate; other TLS codes, such as a
        // failed handshake, count as a failed secure connection.
        return url(code == G_TLS_ERROR_BAD_CERTIFICATE ? HttpError::serverCertificateUntrusted
                                                       : HttpError::secureConnectionFailed);
    } else if (is(domain, SOUP_SESSION_ERROR)) {
        if (code == SOUP_SESSION_ERROR_PARSING || code == SOUP_SESSION_ERROR_ENCODING) {
            return url(HttpError::badServerResponse);
        }
        if (code == SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS) return url(HttpError::httpTooManyRedirects);
    } else if (is(domain, WEBKIT_NETWORK_ERROR)) {
        switch (code) {
        case WEBKIT_NETWORK_ERROR_TRANSPORT: return url(HttpError::networkConnectionLost);
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return url(HttpError::unsupportedURL);
        case WEBKIT_NETWORK_ERROR_CANCELLED: return url(HttpError::cancelled);
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return url(HttpError::fileDoesNotExist);
        default: break;
        }
    } else if (is(domain, WEBKIT_POLICY_ERROR)) {
        switch (code) {
        case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE: return webKit(code, "Content with the specified MIME type can’t be shown");
        case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI: return webKit(code, "The URL can’t be shown");
        case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE: return webKit(code, "Frame load interrupted");
        case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return webKit(code, "Not allowed to use restricted network port");
        default: break;
        }
    }
    // Nothing we know: keep the engine's own words, which say more than a generic text.
    return HttpError::make(HttpError::unknown, message.empty() ? HttpError::description(HttpError::unknown) : std::string(message));
}

// The null checks matter because a string_view must not be built from a null pointer, and
// g_quark_to_string gives null for quark 0. An empty domain matches no branch, and an empty
// message is replaced by the generic description.
PlatformError fromGError(const GError& error, bool networkAvailable) {
    const char* domain = g_quark_to_string(error.domain);
    return fromGError(domain ? domain : "", error.code, error.message ? error.message : "", networkAvailable);
}

PlatformError fromTlsCertificateFlags(unsigned flags) {
    // One certificate fault is enough, whatever else is set. The six flags make the mask 63: an
    // expired certificate (8) gives 8 & 63 = 8 and is reported as untrusted, while a generic error
    // alone (64) gives 0 and becomes secureConnectionFailed, as does an empty set of flags.
    const unsigned certificateFaults = G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY |
                                       G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED |
                                       G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_INSECURE;
    return url((flags & certificateFaults) != 0 ? HttpError::serverCertificateUntrusted
                                                : HttpError::secureConnectionFailed);
}

PlatformError timedOut() { return url(HttpError::timedOut); }

}  // namespace norv::WebKitLoadError
