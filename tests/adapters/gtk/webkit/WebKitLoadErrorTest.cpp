/*
 * Checks how errors of a WebKitGTK load are turned into the domain, code and description that the
 * overlay shows. A table feeds GLib, TLS and WebKit errors through the mapping and compares the
 * whole result, and a second test does the same for the codes of certificate flags. Each case is
 * independent and needs no web view.
 */
#include "adapters/gtk/webkit/WebKitLoadError.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

namespace norv {
namespace {

// One row of the table: the error and network state that go in, then the three parts expected to
// come out.
struct Case {
    GQuark domain;
    int code;
    bool networkAvailable;
    std::string expectedDomain;
    std::int64_t expectedCode;
    std::string expectedDescription;
};

TEST(WebKitLoadError, GErrorsOfALoadBecomeTheErrorsTheOverlayShows) {
    const std::string url = "NSURLErrorDomain";
    const std::string webKit = "WebKitErrorDomain";
    const Case cases[] = {
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true, url, -1004, "Could not connect to the server."},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true, url, -1003,
         "A server with the specified hostname could not be found."},
        // Without a network every name fails to resolve: that is being offline.
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, false, url, -1009,
         "The Internet connection appears to be offline."},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true, url, -1009, "The Internet connection appears to be offline."},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true, url, -1001, "The request timed out."},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, true, url, -999, "cancelled"},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, true, url, -999, "cancelled"},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true, url, -1202, "The certificate of this server is not trusted."},
        {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, true, url, -1200, "A secure connection to the server could not be made."},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, true, webKit, 102,
         "Frame load interrupted"},
        // Nothing known: the engine's own words.
        {g_quark_from_static_string("some-other-error"), 7, true, url, -1, "the engine's message"},
    };
    for (const Case& c : cases) {
        // Every row carries the same message. Only the last expects to see it again, so the others
        // also prove that a known error gets a fixed text.
        GError* error = g_error_new_literal(c.domain, c.code, "the engine's message");
        const PlatformError mapped = WebKitLoadError::fromGError(*error, c.networkAvailable);
        EXPECT_EQ(mapped, (PlatformError{c.expectedDomain, c.expectedCode, c.expectedDescription}))
            << g_quark_to_string(c.domain) << " " << c.code;
        // The mapped error is compared before this, and the GError belongs to the loop, so each
        // turn frees its own.
        g_error_free(error);
    }
}

TEST(WebKitLoadError, CertificateFaultsReadAsUntrustedAndOtherTlsFailuresAsNoSecureConnection) {
    // An unknown issuer and an expired certificate give -1202, the code a bad certificate has in
    // the table above. The generic flag names no such fault and gives -1200, like a failed
    // handshake.
    EXPECT_EQ(WebKitLoadError::fromTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA).code, -1202);
    EXPECT_EQ(WebKitLoadError::fromTlsCertificateFlags(G_TLS_CERTIFICATE_EXPIRED).code, -1202);
    EXPECT_EQ(WebKitLoadError::fromTlsCertificateFlags(G_TLS_CERTIFICATE_GENERIC_ERROR).code, -1200);
}

}  // namespace
}  // namespace norv
