#include "foundation/Url.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {

void PrintTo(const Url& url, std::ostream* out) { *out << '"' << url.absoluteString() << '"'; }

namespace {

using std::nullopt;

TEST(UrlTest, ParseKeepsEachComponentAsWritten) {
    struct Case {
        const char* text;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM:8443/a%20b/c?x=1&y#Frag%20ment", "HTTPS", "Example.COM", 8443, "/a%20b/c", "x=1&y",
         "Frag%20ment"},
        {"https://app.example.com", "https", "app.example.com", nullopt, "", nullopt, nullopt},
        {"https://user:secret@h.example/p", "https", "h.example", nullopt, "/p", nullopt, nullopt},
        {"http://[::1]:80/", "http", "::1", 80, "/", nullopt, nullopt},
        {"http://192.0.2.10:0/", "http", "192.0.2.10", 0, "/", nullopt, nullopt},
        {"http://h:000065535", "http", "h", 65535, "", nullopt, nullopt},
        {"http://h:/p", "http", "h", nullopt, "/p", nullopt, nullopt},  // an empty port is none
        {"https://h/?", "https", "h", nullopt, "/", "", nullopt},
        {"https://h/#", "https", "h", nullopt, "/", nullopt, ""},
        {"mailto:support@example.com?subject=hi", "mailto", nullopt, nullopt, "support@example.com", "subject=hi",
         nullopt},
        {"file:///tmp/x", "file", nullopt, nullopt, "/tmp/x", nullopt, nullopt},  // empty host: none
        {"https://", "https", nullopt, nullopt, "", nullopt, nullopt},
        {"localhost:8080", "localhost", nullopt, nullopt, "8080", nullopt, nullopt},
        {"about:blank", "about", nullopt, nullopt, "blank", nullopt, nullopt},
        {"//example.com/p?q", nullopt, "example.com", nullopt, "/p", "q", nullopt},
        {"../a/b?c#d", nullopt, nullopt, nullopt, "../a/b", "c", "d"},
        {"/api/support", nullopt, nullopt, nullopt, "/api/support", nullopt, nullopt},
        {"#state=x&id_token=y", nullopt, nullopt, nullopt, "", nullopt, "state=x&id_token=y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Url> url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->isAbsolute(), c.scheme.has_value());
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

TEST(UrlTest, ParseRefusesTextThatIsNoUriReference) {
    const char* cases[] = {
        "",
        " https://h/",
        "https://h/ ",
        "https://exa mple.com/",
        "https://h/a b",
        "https://h/%zz",
        "https://h/%2",
        "https://h/\xC3\xA4",
        "https://h:65536/",
        "https://h:99999999999999999999/",
        "https://[::1/",
        "https://h/#a#b",
        "https://h/\n",
        "1http://h/",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Url::parse(text), nullopt);
    }
}

TEST(UrlTest, QueryItemsAreSplitAndPercentDecoded) {
    const std::optional<Url> url = Url::parse("https://h/cb?a=1&b=x%20y%2B+z&flag&=v&&c=&d=e=f&state=%C3%A4");
    ASSERT_TRUE(url.has_value());
    const std::vector<QueryItem> expected = {
        {"a", "1"}, {"b", "x y++z"}, {"flag", nullopt}, {"", "v"}, {"", nullopt},
        {"c", ""},  {"d", "e=f"},    {"state", "\xC3\xA4"},
    };
    EXPECT_EQ(url->queryItems(), expected);

    EXPECT_TRUE(Url::parse("https://h/")->queryItems().empty());
    EXPECT_TRUE(Url::parse("https://h/?")->queryItems().empty());
    EXPECT_TRUE(Url::parse("https://h/#a=1")->queryItems().empty());
}

// The examples of RFC 3986 section 5.4, normal and abnormal, against its base URI.
TEST(UrlTest, ResolvesTheReferenceExamplesOfTheStandard) {
    const std::optional<Url> base = Url::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        // 5.4.1 normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},  // the strict reading
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const std::optional<Url> resolved = base->resolving(c.reference);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->absoluteString(), c.expected);
    }
}

TEST(UrlTest, ResolvesRootPathsAndFileNamesAgainstTheirBase) {
    struct Case {
        const char* base;
        std::string reference;
        const char* expected;
    };
    const Case cases[] = {
        {"https://app.example.com/some/page?x=1#top", "/api/auth/providers", "https://app.example.com/api/auth/providers"},
        {"http://localhost:8080", "/api/support", "http://localhost:8080/api/support"},
        {"HTTPS://App.Example.com:8443/a/", "/api/support", "HTTPS://App.Example.com:8443/api/support"},
        {"https://updates.example.com/publish/darwin/arm64/latest-mac.yml",
         Url::percentEncodedPath("NORV-2.0.8-arm64-mac.zip"),
         "https://updates.example.com/publish/darwin/arm64/NORV-2.0.8-arm64-mac.zip"},
        {"https://updates.example.com/feed.yml?v=1", Url::percentEncodedPath("NORV 2.zip"),
         "https://updates.example.com/NORV%202.zip"},
        {"https://h", "g", "https://h/g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const std::optional<Url> resolved = Url::parse(c.base)->resolving(c.reference);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->absoluteString(), c.expected);
    }
}

TEST(UrlTest, ResolvingNeedsAnAbsoluteBaseAndAValidReference) {
    EXPECT_EQ(Url::parse("/relative/base")->resolving("g"), nullopt);
    EXPECT_EQ(Url::parse("https://h/a")->resolving("a b"), nullopt);
    EXPECT_EQ(Url::parse("https://h/a")->resolving("%zz"), nullopt);
}

TEST(UrlTest, PercentEncodedPathEscapesAllButPathCharacters) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"NORV-2.0.8-arm64-mac.zip", "NORV-2.0.8-arm64-mac.zip"},
        {"!$&'()*+,=:@/-._~AZaz09", "!$&'()*+,=:@/-._~AZaz09"},
        {"a b", "a%20b"},
        {"a;b", "a%3Bb"},
        {"?#%[]\"<>\\^`{|}", "%3F%23%25%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xC3\xA4", "%C3%A4"},
        {"\xFF", "%FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Url::percentEncodedPath(c.text), c.expected);
    }
}

TEST(UrlTest, RemovingPercentEncodingRefusesMalformedEscapesAndNonUtf8) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%2B+", "++"},
        {"%c3%A4", "\xC3\xA4"},
        {"", ""},
        {"plain", "plain"},
        {"%zz", nullopt},
        {"a%2", nullopt},
        {"%", nullopt},
        {"%FF", nullopt},
        {"%C3", nullopt},
        {"%ED%A0%80", nullopt},  // a surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Url::removingPercentEncoding(c.text), c.expected);
    }
}

TEST(UrlTest, ComponentsBuildTheQueryInOrderWithEveryReservedCharacterEscaped) {
    UrlComponents components;
    components.scheme = "https";
    components.host = "accounts.example.com";
    components.path = "/o/oauth2/v2/auth";
    components.queryItems = {
        {"client_id", "123.apps.example"},
        {"redirect_uri", "com.example.apps.123:/oauth2redirect"},
        {"response_type", "code id_token"},
        {"scope", "openid email profile"},
        {"tricky", "a+b&c=d;e#f?g/h"},
        {"flag", nullopt},
        {"empty", ""},
        {"name", "Zo\xC3\xAB"},
    };
    const std::optional<Url> url = components.url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(),
              "https://accounts.example.com/o/oauth2/v2/auth?client_id=123.apps.example"
              "&redirect_uri=com.example.apps.123%3A%2Foauth2redirect&response_type=code%20id_token"
              "&scope=openid%20email%20profile&tricky=a%2Bb%26c%3Dd%3Be%23f%3Fg%2Fh&flag&empty=&name=Zo%C3%AB");
    // Reading the built URL gives back the very items, in order.
    EXPECT_EQ(url->queryItems(), components.queryItems);
    EXPECT_EQ(url->host(), "accounts.example.com");
}

TEST(UrlTest, ComponentsFormBodyIsTheQueryAlone) {
    UrlComponents form;
    form.queryItems = {{"grant_type", "authorization_code"},
                       {"code", "4/0Ab+c"},
                       {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}};
    EXPECT_EQ(form.percentEncodedQuery(),
              "grant_type=authorization_code&code=4%2F0Ab%2Bc&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(UrlComponents{}.percentEncodedQuery(), "");
}

TEST(UrlTest, ComponentsBuildAuthoritylessPortedAndFragmentedUrls) {
    UrlComponents mail;
    mail.scheme = "mailto";
    mail.path = "support@example.com";
    mail.queryItems = {{"subject", "NORV for Mac: help"}, {"body", "NORV for Mac 1.2.3 (45), macOS 14.5"}};
    ASSERT_TRUE(mail.url().has_value());
    EXPECT_EQ(mail.url()->absoluteString(),
              "mailto:support@example.com?subject=NORV%20for%20Mac%3A%20help"
              "&body=NORV%20for%20Mac%201.2.3%20%2845%29%2C%20macOS%2014.5");

    UrlComponents local;
    local.scheme = "http";
    local.host = "::1";
    local.port = 8080;
    local.path = "/a b;c";
    local.fragment = "x y#z";
    ASSERT_TRUE(local.url().has_value());
    EXPECT_EQ(local.url()->absoluteString(), "http://[::1]:8080/a%20b%3Bc#x%20y%23z");
    EXPECT_EQ(local.url()->port(), 8080);
    EXPECT_EQ(local.url()->host(), "::1");

    UrlComponents bare;
    bare.scheme = "https";
    bare.host = "h.example";
    ASSERT_TRUE(bare.url().has_value());
    EXPECT_EQ(bare.url()->absoluteString(), "https://h.example");
}

TEST(UrlTest, ComponentsThatFormNoUrlGiveNone) {
    auto with = [](auto change) {
        UrlComponents components;
        components.scheme = "https";
        components.host = "h";
        components.path = "/p";
        change(components);
        return components.url();
    };
    EXPECT_TRUE(with([](UrlComponents&) {}).has_value());
    EXPECT_EQ(with([](UrlComponents& c) { c.scheme = ""; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.scheme = "1x"; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.scheme = "ht tp"; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.port = 65536; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.port = -1; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.path = "relative"; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.host = "", c.port = 80; }), nullopt);
    EXPECT_EQ(with([](UrlComponents& c) { c.host = "", c.path = "//h/p"; }), nullopt);
}

}  // namespace
}  // namespace norv
