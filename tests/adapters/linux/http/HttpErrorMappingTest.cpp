// The URL-loading codes for what curl reports, for the failures a loopback server cannot cause
// (the others are loaded for real in the data and download task tests).
#include "adapters/linux/http/CurlErrors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/HttpError.h"

namespace norv {
namespace {

TEST(HttpErrorMappingTest, CurlResultsBecomeTheCodesCallersTestFor) {
    struct Case {
        CURLcode code;
        // The system error decides where one curl code covers several failures:
        // CURLE_COULDNT_CONNECT with ECONNREFUSED means the host refused, with ENETUNREACH that
        // there is no network.
        long osErrno;
        // Matters for CURLE_UNSUPPORTED_PROTOCOL: a file: URL gives unsupportedURL, while an https
        // one gives badServerResponse. The upper-case HTTPS row requires the scheme to be compared
        // without regard to case.
        const char* effectiveUrl;
        std::int64_t expected;
    };
    const Case cases[] = {
        {CURLE_OPERATION_TIMEDOUT, 0, "", HttpError::timedOut},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "", HttpError::cannotFindHost},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "", HttpError::cannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, "", HttpError::notConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ENETDOWN, "", HttpError::notConnectedToInternet},
        {CURLE_RECV_ERROR, ECONNRESET, "", HttpError::networkConnectionLost},
        {CURLE_HTTP2_STREAM, 0, "", HttpError::networkConnectionLost},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "", HttpError::serverCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, 0, "", HttpError::secureConnectionFailed},
        {CURLE_SSL_CACERT_BADFILE, 0, "", HttpError::secureConnectionFailed},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "file:///etc/passwd", HttpError::unsupportedURL},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "HTTPS://example.com/", HttpError::badServerResponse},
        {CURLE_URL_MALFORMAT, 0, "", HttpError::badURL},
        {CURLE_ABORTED_BY_CALLBACK, 0, "", HttpError::cancelled},
        {CURLE_OUT_OF_MEMORY, 0, "", HttpError::unknown},
    };
    for (const Case& c : cases) {
        PlatformError error = CurlErrors::toPlatformError(c.code, c.osErrno, c.effectiveUrl);
        EXPECT_EQ(error.domain, "NSURLErrorDomain") << c.code;
        EXPECT_EQ(error.code, c.expected) << "CURLcode " << c.code << " errno " << c.osErrno;
    }
    // Compares the whole error with the one used for cancellation elsewhere, beyond the domain and
    // code checked in the table.
    EXPECT_EQ(CurlErrors::toPlatformError(CURLE_ABORTED_BY_CALLBACK, 0), HttpError::cancelledError());
}

TEST(HttpErrorMappingTest, EveryCurlResultHasAPlainDescription) {
    // Starts after CURLE_OK, which is no failure, and stops before the end marker CURL_LAST. Codes
    // missing from the table above are covered too, so the mapping needs a fallback with a
    // description.
    for (int code = CURLE_OK + 1; code < CURL_LAST; ++code) {
        PlatformError error = CurlErrors::toPlatformError(static_cast<CURLcode>(code), 0);
        EXPECT_LT(error.code, 0) << code;
        EXPECT_FALSE(error.localizedDescription.empty()) << code;
        // The search is case-sensitive and keeps the library's lower-case name out of texts a user
        // may see.
        EXPECT_EQ(error.localizedDescription.find("curl"), std::string::npos) << code;
    }
}

}  // namespace
}  // namespace norv
