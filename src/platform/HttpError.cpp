/*
 * Turns a URL loading error code into a fixed English sentence through one switch that keeps no
 * state.
 */
#include "platform/HttpError.h"

namespace norv::HttpError {

// Sees only the number, not an error's domain, so a code from another domain would get a
// misleading text. The codes are plain integers, not an enum, so a constant added to the header
// without a case here silently gets the default text.
std::string description(std::int64_t code) {
    switch (code) {
    case timedOut: return "The request timed out.";
    case cannotFindHost: return "A server with the specified hostname could not be found.";
    case cannotConnectToHost: return "Could not connect to the server.";
    case notConnectedToInternet: return "The Internet connection appears to be offline.";
    case networkConnectionLost: return "The network connection was lost.";
    case badServerResponse: return "The server sent a response that could not be read.";
    case unsupportedURL: return "The URL is not supported.";
    case badURL: return "The URL is not valid.";
    case httpTooManyRedirects: return "The server redirected too many times.";
    case cannotDecodeContentData: return "The response could not be decoded.";
    case serverCertificateUntrusted: return "The certificate of this server is not trusted.";
    case secureConnectionFailed: return "A secure connection to the server could not be made.";
    case cannotWriteToFile: return "The download could not be written to its file.";
    case dataLengthExceedsMaximum: return "The response is longer than allowed.";
    // Reads the text from the ready-made error, so the wording "cancelled" is kept in one place.
    case cancelled: return cancelledError().localizedDescription;
    case appTransportSecurityRequiresSecureConnection:
        return "The resource could not be loaded because the App Transport Security policy requires the use of a "
               "secure connection.";
    case fileDoesNotExist: return "The requested file does not exist.";
    // Also answers for `unknown` (-1) and for numbers outside the list, such as 0, so the result
    // is never empty.
    default: return "An unknown network error occurred.";
    }
}

}  // namespace norv::HttpError
