/*
 * Checks how the stream settings records are written to JSON and read back. Default records must
 * write their fields with the defaults, while reading fills in nothing: a missing key is an error
 * even where a default exists. Errors are compared by kind and by the path of the key, and values
 * of the right type are taken without a range check. The group that holds the records is written
 * empty by default and reads from any kind of JSON value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "tunnel_config/StreamSettings.h"

namespace norv {
namespace {

using Kind = JsonDecodingError::Kind;

nlohmann::json parsed(const std::string& text) {
    std::optional<nlohmann::json> document = json::parse(text);
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. After a failure the caller goes on with a null value.
    EXPECT_TRUE(document.has_value()) << text;
    return document.value_or(nlohmann::json());
}

template <typename Record>
std::optional<JsonDecodingError> readingError(const std::string& text) {
    auto record = Record::decode(parsed(text));
    // Here nullopt means that the reading succeeded, so a case that expects an error fails on it.
    if (record) return std::nullopt;
    return record.error();
}

TEST(StreamSettings, DefaultRecordsWriteEveryFieldWithItsDefault) {
    struct Case {
        const char* record;
        nlohmann::json written;
        const char* expected;
    };
    // The comparison is between JSON values and not texts, so key order and line breaks in the
    // expected strings do not matter. An untouched group writes no keys at all.
    const std::vector<Case> cases{
        {"TCP", StreamSettings::TCP{}.encode(), R"({"header":{"type":"none"}})"},
        {"KCP", StreamSettings::KCP{}.encode(),
         R"({"mtu":1350,"tti":20,"uplinkCapacity":5,"downlinkCapacity":20,"congestion":false,
             "readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"},"seed":""})"},
        {"WS", StreamSettings::WS{}.encode(), R"({"path":"/","headers":{}})"},
        {"HTTP", StreamSettings::HTTP{}.encode(), R"({"host":[],"path":"/"})"},
        {"QUIC", StreamSettings::QUIC{}.encode(), R"({"XSecurity":"none","key":"","header":{"type":"none"}})"},
        {"GRPC", StreamSettings::GRPC{}.encode(), R"({"serviceName":"","multiMode":false})"},
        {"TLS", StreamSettings::TLS{}.encode(),
         R"({"serverName":"","allowInsecure":false,"alpn":["h2","http/1.1"],"fingerprint":"chrome"})"},
        {"Reality", StreamSettings::Reality{}.encode(),
         R"({"show":false,"fingerprint":"chrome","serverName":"","publicKey":"","shortId":"","spiderX":""})"},
        {"group", StreamSettings{}.encode(), "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, parsed(c.expected)) << c.record;
}

TEST(StreamSettings, ReadingFailsOnTheFirstBadKeyAndNamesIt) {
    struct Case {
        const char* what;
        // A function rather than a result, so that rows for different record types fit one table
        // and each reading runs inside the loop.
        std::function<std::optional<JsonDecodingError>()> read;
        Kind kind;
        // The path to the bad value: dots for nested keys, a zero-based index for arrays, so
        // "host[1]" is the second host. It is empty when the document itself is no object.
        const char* key;
    };
    // The kinds tell the causes apart: keyNotFound for an absent key, valueNotFound for null,
    // typeMismatch for another JSON type, and dataCorrupted for a value of the right type that
    // cannot be used.
    const std::vector<Case> cases{
        {"not an object", [] { return readingError<StreamSettings::GRPC>(R"(["serviceName"])"); }, Kind::dataCorrupted, ""},
        {"QUIC with security instead of XSecurity",
         [] { return readingError<StreamSettings::QUIC>(R"({"security":"none","key":"","header":{"type":"none"}})"); },
         Kind::keyNotFound, "XSecurity"},
        {"mKCP without seed although it has a default",
         [] {
             // Only seed is left out. Its default of "" applies to a new record, not to reading.
             return readingError<StreamSettings::KCP>(
                 R"({"mtu":1350,"tti":20,"uplinkCapacity":5,"downlinkCapacity":20,"congestion":false,
                     "readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"}})");
         },
         Kind::keyNotFound, "seed"},
        {"mtu as a string",
         [] {
             return readingError<StreamSettings::KCP>(
                 R"({"mtu":"1350","tti":20,"uplinkCapacity":5,"downlinkCapacity":20,"congestion":false,
                     "readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"},"seed":""})");
         },
         Kind::typeMismatch, "mtu"},
        {"mtu past the signed 64-bit range",
         [] {
             // One more than the largest signed 64-bit value. It is still a number, so the kind is
             // dataCorrupted and not typeMismatch.
             return readingError<StreamSettings::KCP>(
                 R"({"mtu":9223372036854775808,"tti":20,"uplinkCapacity":5,"downlinkCapacity":20,"congestion":false,
                     "readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"},"seed":""})");
         },
         Kind::dataCorrupted, "mtu"},
        {"congestion as a number",
         [] {
             // Zero is not accepted as false.
             return readingError<StreamSettings::KCP>(
                 R"({"mtu":1350,"tti":20,"uplinkCapacity":5,"downlinkCapacity":20,"congestion":0,
                     "readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"},"seed":""})");
         },
         Kind::typeMismatch, "congestion"},
        {"a header value that is a number",
         [] { return readingError<StreamSettings::WS>(R"({"path":"/","headers":{"Host":"a.example","X-Try":1}})"); },
         Kind::typeMismatch, "headers.X-Try"},
        {"host as a single string", [] { return readingError<StreamSettings::HTTP>(R"({"host":"a.example","path":"/"})"); },
         Kind::typeMismatch, "host"},
        {"a host that is not a string", [] { return readingError<StreamSettings::HTTP>(R"({"host":["a.example",2],"path":"/"})"); },
         Kind::typeMismatch, "host[1]"},
        {"a null header type", [] { return readingError<StreamSettings::TCP>(R"({"header":{"type":null}})"); },
         Kind::valueNotFound, "header.type"},
        {"an unknown header type", [] { return readingError<StreamSettings::TCP>(R"({"header":{"type":"wechat_video"}})"); },
         Kind::dataCorrupted, "header.type"},
        {"an unknown ALPN entry",
         [] {
             // "h2" at index 0 is read; "h3" at index 1 is no known form, and the path names that
             // entry.
             return readingError<StreamSettings::TLS>(
                 R"({"serverName":"","allowInsecure":false,"alpn":["h2","h3"],"fingerprint":"chrome"})");
         },
         Kind::dataCorrupted, "alpn[1]"},
        {"a REALITY fingerprint that is no form",
         [] {
             // The lower-case "chrome" would be read; the forms are matched exactly, also inside a
             // record.
             return readingError<StreamSettings::Reality>(
                 R"({"show":false,"fingerprint":"Chrome","serverName":"","publicKey":"","shortId":"","spiderX":""})");
         },
         Kind::dataCorrupted, "fingerprint"},
        {"a null text", [] { return readingError<StreamSettings::GRPC>(R"({"serviceName":null,"multiMode":false})"); },
         Kind::valueNotFound, "serviceName"},
    };
    for (const Case& c : cases) {
        std::optional<JsonDecodingError> error = c.read();
        // Stops before the dereferences below when a reading succeeded against expectation.
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_EQ(error->kind, c.kind) << c.what;
        EXPECT_EQ(error->key, c.key) << c.what;
    }
}

TEST(StreamSettings, ReadingTakesAnyValueWithoutValidatingIt) {
    // The two capacities are the limits of a signed 64-bit integer and must arrive unchanged. A
    // negative mtu passes, and the unknown key is ignored.
    auto kcp = StreamSettings::KCP::decode(parsed(
        R"({"mtu":-1,"tti":0,"uplinkCapacity":9223372036854775807,"downlinkCapacity":-9223372036854775808,
            "congestion":true,"readBufferSize":2,"writeBufferSize":3,"header":{"type":"wireguard"},"seed":"s",
            "unknown":[1,2]})"));
    ASSERT_TRUE(kcp.has_value()) << kcp.error().description();
    EXPECT_EQ(kcp->mtu, -1);
    EXPECT_EQ(kcp->uplinkCapacity, INT64_MAX);
    EXPECT_EQ(kcp->downlinkCapacity, INT64_MIN);
    EXPECT_TRUE(kcp->congestion);
    EXPECT_EQ(kcp->writeBufferSize, 3);
    EXPECT_TRUE(kcp->header.type == XHeaderType::wireguard);
    EXPECT_EQ(kcp->seed, "s");

    auto ws = StreamSettings::WS::decode(parsed(R"({"path":"","headers":{}})"));
    ASSERT_TRUE(ws.has_value());
    // An empty path stays empty and is not replaced by the default "/".
    EXPECT_EQ(ws->path, "");
    EXPECT_TRUE(ws->headers.empty());

    auto http = StreamSettings::HTTP::decode(parsed(R"({"host":[],"path":"/"})"));
    ASSERT_TRUE(http.has_value());
    EXPECT_TRUE(http->host.empty());

    // Repeated ALPN entries are kept as they are, not merged, and an unknown key is ignored even
    // when its value is null.
    auto tls = StreamSettings::TLS::decode(parsed(
        R"({"serverName":"s.example","allowInsecure":true,"alpn":["http/1.1","http/1.1"],"fingerprint":"360","extra":null})"));
    ASSERT_TRUE(tls.has_value()) << tls.error().description();
    EXPECT_EQ(tls->serverName, "s.example");
    EXPECT_TRUE(tls->allowInsecure);
    ASSERT_EQ(tls->alpn.size(), 2u);
    EXPECT_TRUE(tls->alpn[0] == ALPN::http1_1 && tls->alpn[1] == ALPN::http1_1);
    EXPECT_TRUE(tls->fingerprint == Fingerprint::_360);

    auto empty = StreamSettings::TLS::decode(parsed(R"({"serverName":"","allowInsecure":false,"alpn":[],"fingerprint":"ios"})"));
    ASSERT_TRUE(empty.has_value());
    // A given empty list stays empty; the default of h2 and http/1.1 does not take its place.
    EXPECT_TRUE(empty->alpn.empty());
}

TEST(StreamSettings, TheGroupReadsFromAnyValue) {
    // Unlike its records, the group does not require an object: null, an array, a string and a
    // number are all read without error.
    for (const char* text : {"{}", "null", "[1]", "\"x\"", "7"}) {
        EXPECT_TRUE(StreamSettings::decode(parsed(text)).has_value()) << text;
    }
}

}  // namespace
}  // namespace norv
