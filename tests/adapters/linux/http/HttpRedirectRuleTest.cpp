// Which cross-scheme redirects a transfer follows: an https load never goes on over plain http
// to a named host; loopback names and IP literals stay reachable. Loopback servers cannot offer
// a certificate the system trusts, so the rule is tested here on its own and its refusal's
// text beside the other codes.
#include "adapters/linux/http/CurlRedirectRule.h"

#include <gtest/gtest.h>

#include "adapters/linux/http/CurlErrors.h"
#include "platform/HttpError.h"

namespace norv {
namespace {

TEST(HttpRedirectRuleTest, HttpsNeverFallsBackToPlainHttpOnANamedHost) {
    struct Case {
        const char* from;
        const char* location;
        bool allowed;
    };
    const Case cases[] = {
        {"https://updates.example.com/feed.yml", "http://updates.example.com/feed.yml", false},
        {"https://updates.example.com/feed.yml", "HTTP://Mirror.Example.com/feed.yml", false},
        {"HTTPS://updates.example.com/", "http://mirror.example.com:8080/x", false},
        {"https://updates.example.com/", "http://example", false},
        {"https://updates.example.com/a/b", "/c", true},
        {"https://updates.example.com/a/b", "//mirror.example.com/c", true},
        {"https://updates.example.com/", "https://mirror.example.com/", true},
        {"https://updates.example.com/", "http://127.0.0.1:8080/", true},
        {"https://updates.example.com/", "http://10.1.2.3/", true},
        {"https://updates.example.com/", "http://[::1]:8080/", true},
        {"https://updates.example.com/", "http://localhost:8080/", true},
        {"https://updates.example.com/", "http://LocalHost/", true},
        {"http://updates.example.com/", "http://mirror.example.com/", true},
        {"http://127.0.0.1/", "http://mirror.example.com/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlRedirectRule::allows(c.from, c.location), c.allowed) << c.from << " -> " << c.location;
    }
}

TEST(HttpRedirectRuleTest, TheRefusalIsTheTransportSecurityError) {
    PlatformError error = CurlErrors::insecureRedirect();
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, -1022);
    EXPECT_EQ(error.localizedDescription,
              "The resource could not be loaded because the App Transport Security policy requires the use of a "
              "secure connection.");
}

}  // namespace
}  // namespace norv
