#include "foundation/Json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {
namespace {

using Kind = JsonDecodingError::Kind;
using Document = nlohmann::json;

enum class Health { healthy, stuck };

std::optional<Health> healthFromString(std::string_view text) {
    if (text == "healthy") return Health::healthy;
    if (text == "stuck") return Health::stuck;
    return std::nullopt;
}

// A record read the way the system's records are: every helper once, in field order.
struct Sample {
    std::string name;
    std::optional<std::int64_t> count;
    bool on = false;
    Health health = Health::healthy;
    std::optional<double> at;
    std::string innerHost;
    std::vector<std::string> log;
};

JsonDecoded<Sample> readSample(std::string_view text) {
    const std::optional<Document> document = json::parse(text);
    if (!document) return unexpected(JsonDecodingError{Kind::dataCorrupted, "", "not JSON"});
    auto object = json::requireObjectDocument(*document);
    if (!object) return unexpected(object.error());
    const Document& record = **object;
    Sample sample;
    auto name = json::requireString(record, "name");
    if (!name) return unexpected(name.error());
    sample.name = *name;
    auto count = json::optionalInt64(record, "count");
    if (!count) return unexpected(count.error());
    sample.count = *count;
    auto on = json::requireBool(record, "on");
    if (!on) return unexpected(on.error());
    sample.on = *on;
    auto health = json::requireEnum<Health>(record, "health", healthFromString);
    if (!health) return unexpected(health.error());
    sample.health = *health;
    auto at = json::optionalDouble(record, "at");
    if (!at) return unexpected(at.error());
    sample.at = *at;
    auto inner = json::requireObject(record, "inner");
    if (!inner) return unexpected(inner.error());
    auto host = json::requireString(**inner, "host");
    if (!host) return unexpected(json::nested("inner", host.error()));
    sample.innerHost = *host;
    auto log = json::requireStringArray(record, "log");
    if (!log) return unexpected(log.error());
    sample.log = *log;
    return sample;
}

TEST(JsonTest, ReadsARecordAndIgnoresUnknownKeys) {
    const auto sample = readSample(
        R"({"name":"n","count":3,"on":true,"health":"stuck","at":12.5,"inner":{"host":"h","x":1},)"
        R"("log":["a","b"],"unknown":{"deep":[1,2]}})");
    ASSERT_TRUE(sample.has_value()) << sample.error().description();
    EXPECT_EQ(sample->name, "n");
    EXPECT_EQ(sample->count, 3);
    EXPECT_TRUE(sample->on);
    EXPECT_EQ(sample->health, Health::stuck);
    EXPECT_EQ(sample->at, 12.5);
    EXPECT_EQ(sample->innerHost, "h");
    EXPECT_EQ(sample->log, (std::vector<std::string>{"a", "b"}));

    const auto withoutOptionals =
        readSample(R"({"name":"","count":null,"on":false,"health":"healthy","inner":{"host":""},"log":[]})");
    ASSERT_TRUE(withoutOptionals.has_value()) << withoutOptionals.error().description();
    EXPECT_EQ(withoutOptionals->count, std::nullopt);
    EXPECT_EQ(withoutOptionals->at, std::nullopt);
    EXPECT_TRUE(withoutOptionals->log.empty());
}

TEST(JsonTest, TheFirstFailureEndsTheReadAndNamesItsKey) {
    // Each case breaks the valid record below in one or more places.
    const std::string valid = R"("on":true,"health":"healthy","inner":{"host":"h"},"log":["a"])";
    struct Case {
        std::string text;
        Kind kind;
        std::string key;
    };
    const Case cases[] = {
        {"{}", Kind::keyNotFound, "name"},
        {R"({"name":null,)" + valid + "}", Kind::valueNotFound, "name"},
        {R"({"name":1,)" + valid + "}", Kind::typeMismatch, "name"},
        {R"({"name":["n"],)" + valid + "}", Kind::typeMismatch, "name"},
        {R"({"name":"n","count":"3",)" + valid + "}", Kind::typeMismatch, "count"},
        {R"({"name":"n","count":1.5,)" + valid + "}", Kind::dataCorrupted, "count"},
        {R"({"name":"n","on":1,"health":"healthy"})", Kind::typeMismatch, "on"},
        {R"({"name":"n","on":"true"})", Kind::typeMismatch, "on"},
        {R"({"name":"n","on":true,"health":"Stuck","inner":{"host":"h"},"log":[]})", Kind::dataCorrupted, "health"},
        {R"({"name":"n","on":true,"health":"stuck ","inner":{"host":"h"},"log":[]})", Kind::dataCorrupted, "health"},
        {R"({"name":"n","on":true,"health":1,"inner":{"host":"h"},"log":[]})", Kind::typeMismatch, "health"},
        {R"({"name":"n","on":true,"health":"stuck","at":"1","inner":{"host":"h"},"log":[]})", Kind::typeMismatch,
         "at"},
        {R"({"name":"n","on":true,"health":"stuck","inner":[],"log":[]})", Kind::typeMismatch, "inner"},
        {R"({"name":"n","on":true,"health":"stuck","inner":{},"log":[]})", Kind::keyNotFound, "inner.host"},
        {R"({"name":"n","on":true,"health":"stuck","inner":{"host":false},"log":[]})", Kind::typeMismatch,
         "inner.host"},
        {R"({"name":"n","on":true,"health":"stuck","inner":{"host":"h"}})", Kind::keyNotFound, "log"},
        {R"({"name":"n","on":true,"health":"stuck","inner":{"host":"h"},"log":["a",2]})", Kind::typeMismatch,
         "log[1]"},
        {R"({"name":"n","on":true,"health":"stuck","inner":{"host":"h"},"log":"a"})", Kind::typeMismatch, "log"},
        {R"(["name"])", Kind::dataCorrupted, ""},
        {R"("text")", Kind::dataCorrupted, ""},
        {"{", Kind::dataCorrupted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto sample = readSample(c.text);
        ASSERT_FALSE(sample.has_value());
        EXPECT_EQ(sample.error().kind, c.kind) << sample.error().description();
        EXPECT_EQ(sample.error().key, c.key) << sample.error().description();
        EXPECT_FALSE(sample.error().message.empty());
    }
}

TEST(JsonTest, WholeNumbersMustFitSignedSixtyFourBits) {
    struct Case {
        const char* number;
        std::optional<std::int64_t> expected;  // none: the read fails
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"20.0", 20},
        {"2e1", 20},
        {"-4.0E0", -4},
        {"9007199254740992.0", 9007199254740992},
        {"9007199254740994.0", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"9.3e18", std::nullopt},
        {"1e400", std::nullopt},
        {"1.5", std::nullopt},
        {"1e-1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<Document> document = json::parse(std::string(R"({"n":)") + c.number + "}");
        if (!document) {
            // A literal past what a double holds is no JSON the parser takes; that is a failure too.
            EXPECT_EQ(c.expected, std::nullopt);
            continue;
        }
        const auto value = json::requireInt64(*document, "n");
        if (c.expected) {
            ASSERT_TRUE(value.has_value()) << value.error().description();
            EXPECT_EQ(*value, *c.expected);
        } else {
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error().kind, Kind::dataCorrupted);
        }
    }
}

TEST(JsonTest, ScalarHelpersTakeOnlyTheirOwnJsonType) {
    const Document document = *json::parse(R"({"s":"1","i":1,"d":1.25,"b":true,"o":{},"a":[],"z":null})");
    EXPECT_EQ(json::requireDouble(document, "i").value_or(0), 1.0);
    EXPECT_EQ(json::requireDouble(document, "d").value_or(0), 1.25);
    EXPECT_EQ(json::requireDouble(document, "s").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::requireBool(document, "i").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::requireString(document, "b").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::requireInt64(document, "b").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::requireObject(document, "a").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::requireArray(document, "o").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::requireArray(document, "z").error().kind, Kind::valueNotFound);

    // Optional containers give a null pointer when missing or null, the member otherwise.
    EXPECT_EQ(*json::optionalObject(document, "missing"), nullptr);
    EXPECT_EQ(*json::optionalArray(document, "z"), nullptr);
    EXPECT_EQ(*json::optionalObject(document, "o"), &document["o"]);
    EXPECT_EQ(json::optionalObject(document, "a").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::optionalStringArray(document, "z").value(), std::nullopt);
    EXPECT_EQ(json::optionalBool(document, "b").value(), true);
    EXPECT_EQ(json::optionalString(document, "i").error().kind, Kind::typeMismatch);

    // A container that is not an object holds no keys and raises nothing.
    const Document array = Document::array({1, 2});
    EXPECT_EQ(json::requireString(array, "k").error().kind, Kind::typeMismatch);
    EXPECT_EQ(json::optionalString(array, "k").error().kind, Kind::typeMismatch);
}

TEST(JsonTest, ParseGivesNoneForTextThatIsNotJson) {
    const std::string cases[] = {
        "",
        " ",
        "{",
        "{} x",
        "{}{}",
        R"({"a":1,})",
        R"({'a':1})",
        "// note\n{}",
        "NaN",
        "[1,]",
        "\"\xFF\"",
        R"("\ud800")",
        std::string("{\"a\":\"x\0y\"}", 11),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json::parse(text), std::nullopt);
    }
    EXPECT_EQ(json::parse(" [1, {\"a\": null}]\n"), json::parse("[1,{\"a\":null}]"));
    EXPECT_EQ(json::parse("3"), Document(3));
}

TEST(JsonTest, NestingIsBoundedOnReadAndWrite) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse(nested(json::maximumDepth)).has_value());
    EXPECT_EQ(json::parse(nested(json::maximumDepth + 1)), std::nullopt);
    EXPECT_EQ(json::parse("{\"a\":" + nested(200000) + "}"), std::nullopt);
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(json::parse("[\"" + std::string(100000, '[') + "\\\"]\"]").has_value());

    Document deep = Document::array();
    for (std::size_t level = 1; level < json::maximumDepth; ++level) deep = Document::array({std::move(deep)});
    EXPECT_EQ(json::serialize(deep), nested(json::maximumDepth));
    for (int level = 0; level < 100000; ++level) deep = Document::array({std::move(deep)});
    EXPECT_EQ(json::serialize(deep), "");
}

TEST(JsonTest, DescriptionNamesTheKey) {
    EXPECT_EQ((JsonDecodingError{Kind::keyNotFound, "tls.serverName", "required key is missing"}.description()),
              "\"tls.serverName\": required key is missing");
    EXPECT_EQ((JsonDecodingError{Kind::dataCorrupted, "", "not JSON"}.description()), "not JSON");
    EXPECT_EQ(json::nested("outer", json::nested("tls", {Kind::typeMismatch, "alpn", "m"})).key, "outer.tls.alpn");
    EXPECT_EQ(json::nested("tls", {Kind::dataCorrupted, "", "m"}).key, "tls");
}

TEST(JsonTest, SerializeWritesCompactTextThatReadsBack) {
    EXPECT_EQ(json::serialize(Document{{"request", "status"}}), R"({"request":"status"})");
    EXPECT_EQ(json::serialize(Document{{"request", "status"}}).size(), 20u);

    struct Case {
        Document value;
        const char* expected;
    };
    const Case cases[] = {
        {Document{{"status", "available"}, {"version", "2.1.0"}}, R"({"status":"available","version":"2.1.0"})"},
        {Document{{"url", "https://h/a/b"}}, R"({"url":"https://h/a/b"})"},
        {Document{{"quote", "a\"b\\c\nd\te\x01"}}, R"({"quote":"a\"b\\c\nd\te\u0001"})"},
        {Document{{"name", "Zo\xC3\xAB \xE2\x80\xA8"}}, "{\"name\":\"Zo\xC3\xAB \xE2\x80\xA8\"}"},
        {Document::array({1, -2, 2.5, true, nullptr, Document::object(), Document::array()}), "[1,-2,2.5,true,null,{},[]]"},
        {Document{{"big", INT64_MAX}, {"small", INT64_MIN}},
         R"({"big":9223372036854775807,"small":-9223372036854775808})"},
        {Document("\xFF" "ok"), "\"\xEF\xBF\xBDok\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string text = json::serialize(c.value);
        EXPECT_EQ(text, c.expected);
        EXPECT_TRUE(json::parse(text).has_value());
    }
}

TEST(JsonTest, EncodeRefusesNumbersJsonCannotHold) {
    EXPECT_EQ(json::encode(Document{{"at", 1.5}}).value(), R"({"at":1.5})");
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // serialize alone would write null here and the reader would see a different record.
        const auto refused = json::encode(Document{{"nested", Document::array({1, bad})}});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().domain, "NSCocoaErrorDomain");
        EXPECT_EQ(refused.error().code, 4866);
    }
}

}  // namespace
}  // namespace norv
