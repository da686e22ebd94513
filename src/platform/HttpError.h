// Errors of URL loading: the domain and the codes that the callers test for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/PlatformError.h"

namespace norv::HttpError {

inline constexpr std::string_view domain = "NSURLErrorDomain";

inline constexpr std::int64_t unknown = -1;
inline constexpr std::int64_t cancelled = -999;
inline constexpr std::int64_t badURL = -1000;
inline constexpr std::int64_t timedOut = -1001;
inline constexpr std::int64_t unsupportedURL = -1002;
inline constexpr std::int64_t cannotFindHost = -1003;
inline constexpr std::int64_t cannotConnectToHost = -1004;
inline constexpr std::int64_t networkConnectionLost = -1005;
inline constexpr std::int64_t httpTooManyRedirects = -1007;
inline constexpr std::int64_t notConnectedToInternet = -1009;
inline constexpr std::int64_t badServerResponse = -1011;
inline constexpr std::int64_t cannotDecodeContentData = -1016;
// Plain http to a named host, refused like the platform's transport security policy does.
inline constexpr std::int64_t appTransportSecurityRequiresSecureConnection = -1022;
inline constexpr std::int64_t fileDoesNotExist = -1100;
inline constexpr std::int64_t dataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t secureConnectionFailed = -1200;
inline constexpr std::int64_t serverCertificateUntrusted = -1202;
inline constexpr std::int64_t cannotCreateFile = -3000;
inline constexpr std::int64_t cannotWriteToFile = -3003;

inline PlatformError make(std::int64_t code, std::string localizedDescription) {
    return PlatformError{std::string(domain), code, std::move(localizedDescription)};
}

// The platform's text for a code, so that one failure reads alike whichever adapter met it.
std::string description(std::int64_t code);

// The error a task completes with when it was cancelled.
inline PlatformError cancelledError() { return make(cancelled, "cancelled"); }

}  // namespace norv::HttpError
