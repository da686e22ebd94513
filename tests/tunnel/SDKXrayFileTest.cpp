/*
 * Checks how SDKFiles::xray turns a credential page into the JSON model document for the Xray
 * tunnel, and how SDKFiles::port and SDKFiles::Error behave on their own. A page carries its
 * inbounds as Base64 JSON inside the handshake response; inbound and credential build such a page,
 * and goodCredential is the working one that fault cases start from. From the page come the first
 * node address, the chosen inbound's port and transport, and the user id. The tests follow these
 * into the document and the endpoint, or compare the error when a step refuses the page.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "tunnel/SDKFiles.h"
#include "tunnel/SDKHandshake.h"

namespace norv {
namespace {

using nlohmann::json;

// An empty optional leaves the key out altogether, which is a case of its own beside each number.
// The port is a json value so that texts and numbers out of range can be passed.
json inbound(json port, int proxyProtocol, std::optional<int> transport, std::optional<int> security) {
    json object = {{"port", std::move(port)}, {"proxy_protocol", proxyProtocol}};
    if (transport) object["transport_protocol"] = *transport;
    if (security) object["transport_security"] = *security;
    return object;
}

// Three separate tables: vless and vmess belong to proxy_protocol, grpc, tcp and ws to
// transport_protocol, plaintext and secured to transport_security. The values overlap, so swapped
// arguments to inbound still compile; vmess and secured are both 2.
constexpr int vless = 1;
constexpr int vmess = 2;
constexpr int grpc = 3;
constexpr int tcp = 7;
constexpr int ws = 8;
constexpr int plaintext = 1;
constexpr int secured = 2;

std::string encodedNodeData(const json& nodeData) { return Base64::encode(asBytes(nodeData.dump())); }

// The second address and the request's uuid are decoys in the good page: the expected results use
// the first address and the uid.
json credential(const json& inbounds, std::string address = "node.example.net") {
    return {
        {"protocol", "V2RAY"},
        {"uid", "user-id"},
        {"connection_handshake",
         {{"response", {{"addrs", {address, "198.51.100.9"}}, {"data", encodedNodeData({{"metadata", inbounds}})}}},
          {"request", {{"uuid", "request-uuid"}}}}},
    };
}

json goodCredential() { return credential(json::array({inbound(443, vmess, ws, secured)})); }

json documentOf(const SDKFiles::File& file) { return json::parse(toString(file.data)); }

// Unlike the WireGuard builder, xray has SDKFiles::Error as its error type directly, so there is
// no variant to unpack.
std::string failureOf(const json& credential) {
    auto file = SDKFiles::xray(credential);
    return file ? "no failure" : file.error().errorDescription();
}

// Equality needs both the case and the text to match, which lets other tests compare whole errors.
TEST(SDKFilesError, DescribesEachCaseAndComparesCaseAndText) {
    EXPECT_EQ(SDKFiles::Error::missing("uid").errorDescription(), "credentials: uid missing");
    EXPECT_EQ(SDKFiles::Error::unusable("protocol is x").errorDescription(), "credentials: protocol is x");
    EXPECT_EQ(SDKFiles::Error::missing("a"), SDKFiles::Error::missing("a"));
    EXPECT_NE(SDKFiles::Error::missing("a"), SDKFiles::Error::unusable("a"));
    EXPECT_NE(SDKFiles::Error::missing("a"), SDKFiles::Error::missing("b"));
}

TEST(SDKXrayFile, BuildsTheModelDocumentForAVMessInbound) {
    auto file = SDKFiles::xray(goodCredential());
    ASSERT_TRUE(file) << file.error().errorDescription();
    EXPECT_EQ(file->path, "Library/Application Support/Xray/configs/XRAY_CURRENT/config.json");
    EXPECT_EQ(file->path, SDKFiles::xrayPath);
    EXPECT_EQ(file->endpoint, "node.example.net:443");
    // Both sides are parsed JSON, so key order and spacing do not matter, but an extra or absent
    // key fails the comparison.
    EXPECT_EQ(documentOf(*file), json::parse(R"({
        "kind": "model",
        "model": {
            "outbound": {
                "protocol": "vmess",
                "settings": {
                    "address": "node.example.net",
                    "port": 443,
                    "users": [{"id": "user-id", "alterId": 0, "security": "auto"}]
                }
            },
            "transport": {"network": "ws"},
            "security": {
                "security": "autodetect",
                "settings": {"serverName": "node.example.net", "alpn": ["h2", "http/1.1"], "fingerprint": "chrome"}
            }
        }
    })"));
    EXPECT_EQ(SDKFiles::profileKey, "sdkXrayFile");
}

TEST(SDKXrayFile, AVLessInboundGetsItsOwnUserAndTheSameSecurityBlock) {
    // The port is sent as the text "8443" and must come out as the number 8443 in the document.
    auto file = SDKFiles::xray(credential(json::array({inbound("8443", vless, grpc, secured)}), "2001:db8::7"));
    ASSERT_TRUE(file) << file.error().errorDescription();
    const json document = documentOf(*file);
    EXPECT_EQ(document["model"]["outbound"]["protocol"], "vless");
    // A VLess user has encryption and level where a VMess user has alterId and security; the id is
    // the same uid.
    EXPECT_EQ(document["model"]["outbound"]["settings"]["users"],
              json::parse(R"([{"id": "user-id", "encryption": "none", "level": 0}])"));
    EXPECT_EQ(document["model"]["outbound"]["settings"]["port"], 8443);
    EXPECT_EQ(document["model"]["transport"], json::parse(R"({"network": "grpc"})"));
    EXPECT_EQ(document["model"]["security"], json::parse(R"({
        "security": "autodetect",
        "settings": {"serverName": "2001:db8::7", "alpn": ["h2", "http/1.1"], "fingerprint": "chrome"}
    })"));
    // An IPv6 node address is joined to its port without brackets.
    EXPECT_EQ(file->endpoint, "2001:db8::7:8443");
}

TEST(SDKXrayFile, ChoosesTheFirstVMessCandidateElseTheFirstSecuredVLess) {
    // Each inbound has its own port, so the port in the result tells which inbound was chosen.
    const json vlessTcpPlain = inbound(1001, vless, tcp, plaintext);
    const json vlessWsSecured = inbound(1002, vless, ws, secured);
    const json vmessGrpcPlain = inbound(1003, vmess, grpc, plaintext);
    const json vmessTcpNoSecurity = inbound(1004, vmess, tcp, std::nullopt);
    const json vlessNoSecurityKey = inbound(1005, vless, tcp, std::nullopt);
    struct Case {
        const char* name;
        json inbounds;
        std::optional<int> chosenPort;  // none: no usable inbound
    };
    // In the first case ports 1001 and 1002 are VLess and 1003 is VMess; 1003 wins although it
    // comes last and is plaintext. Without a VMess candidate, 1001 is passed over as plaintext and
    // 1002 is taken. An inbound must have a usable port and a known transport before the
    // preference applies: in the bad ports case three VMess inbounds drop out and VLess 1013 is
    // chosen.
    const Case cases[] = {
        {"vmess wins over an earlier vless", json::array({vlessTcpPlain, vlessWsSecured, vmessGrpcPlain}), 1003},
        {"secured vless without vmess", json::array({vlessTcpPlain, vlessWsSecured}), 1002},
        {"plaintext vless alone", json::array({vlessTcpPlain}), std::nullopt},
        {"first of two vmess", json::array({vmessGrpcPlain, vmessTcpNoSecurity}), 1003},
        {"missing security counts as not plaintext", json::array({vlessNoSecurityKey}), 1005},
        {"unknown proxy protocol", json::array({inbound(1006, 3, tcp, secured), inbound(1007, 0, tcp, secured)}), std::nullopt},
        {"missing transport", json::array({inbound(1008, vmess, std::nullopt, secured)}), std::nullopt},
        {"transport of another table", json::array({inbound(1009, vmess, 2, secured), inbound(1010, vmess, 0, secured)}),
         std::nullopt},
        {"proxy protocol as text", json::array({json{{"port", 1011}, {"proxy_protocol", "2"}, {"transport_protocol", tcp}}}),
         std::nullopt},
        {"transport as text", json::array({json{{"port", 1012}, {"proxy_protocol", 2}, {"transport_protocol", "7"}}}),
         std::nullopt},
        {"bad ports are skipped",
         json::array({inbound(0, vmess, tcp, secured), inbound("65536", vmess, tcp, secured),
                      inbound(" 443", vmess, tcp, secured), inbound(1013, vless, tcp, secured)}),
         1013},
        {"no inbounds", json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = SDKFiles::xray(credential(c.inbounds));
        if (!c.chosenPort) {
            ASSERT_FALSE(file);
            // An empty list and a list with nothing usable end in the same error.
            EXPECT_EQ(file.error(),
                      SDKFiles::Error::unusable("the V2RAY node offers no inbound the Xray tunnel speaks"));
            continue;
        }
        ASSERT_TRUE(file) << file.error().errorDescription();
        EXPECT_EQ(file->endpoint, "node.example.net:" + std::to_string(*c.chosenPort));
        EXPECT_EQ(documentOf(*file)["model"]["outbound"]["settings"]["port"], *c.chosenPort);
    }
}

TEST(SDKXrayFile, NodeDataWithoutAListOfInboundObjectsOffersNoInbound) {
    const std::string noInbound = "credentials: the V2RAY node offers no inbound the Xray tunnel speaks";
    // The last value holds a good inbound followed by the number 5. The list is refused as a
    // whole, and the good inbound is not picked out of it.
    for (const json& nodeData : {json::object(), json{{"metadata", "x"}},
                                 json{{"metadata", {inbound(443, vmess, tcp, secured), 5}}}}) {
        SCOPED_TRACE(nodeData.dump());
        json page = goodCredential();
        // The data is still proper Base64 of a JSON object, so decoding succeeds and the failure
        // comes from the inbounds.
        page["connection_handshake"]["response"]["data"] = encodedNodeData(nodeData);
        EXPECT_EQ(failureOf(page), noInbound);
    }
}

// Each case damages a good page in one way and expects the exact text, since that text has to tell
// the faults apart.
TEST(SDKXrayFile, ReportsEachHandshakeFaultWithItsText) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string failure;
    };
    const std::string noHandshake = "credentials: connection_handshake missing";
    const std::string noAddrs = "credentials: connection_handshake.response.addrs missing";
    const std::string badData = "credentials: connection_handshake.response.data is not base64 JSON";
    // Returns a reference into the page, so the cases change the page itself. The case lambdas
    // capture this helper by reference, which is fine while both live in this test body.
    auto response = [](json& page) -> json& { return page["connection_handshake"]["response"]; };
    // The protocol message repeats the value in the form it was sent, even the number 5, and says
    // "missing" if there is none. For addrs, one entry that is not text spoils the list, and an
    // empty first entry is an error and not skipped in favour of the second.
    const Case cases[] = {
        {"protocol missing", [](json& p) { p.erase("protocol"); }, "credentials: protocol is missing, expected V2RAY"},
        {"other protocol", [](json& p) { p["protocol"] = "WIREGUARD"; },
         "credentials: protocol is WIREGUARD, expected V2RAY"},
        {"protocol kept as sent", [](json& p) { p["protocol"] = "WireGuard"; },
         "credentials: protocol is WireGuard, expected V2RAY"},
        {"protocol not text", [](json& p) { p["protocol"] = 5; }, "credentials: protocol is 5, expected V2RAY"},
        {"handshake missing", [](json& p) { p.erase("connection_handshake"); }, noHandshake},
        {"handshake not an object", [](json& p) { p["connection_handshake"] = "x"; }, noHandshake},
        {"response missing", [](json& p) { p["connection_handshake"].erase("response"); }, noHandshake},
        {"response not an object", [](json& p) { p["connection_handshake"]["response"] = json::array(); }, noHandshake},
        {"addrs missing", [&](json& p) { response(p).erase("addrs"); }, noAddrs},
        {"addrs empty", [&](json& p) { response(p)["addrs"] = json::array(); }, noAddrs},
        {"addrs not text", [&](json& p) { response(p)["addrs"] = {"node.example.net", 5}; }, noAddrs},
        {"addrs a text", [&](json& p) { response(p)["addrs"] = "node.example.net"; }, noAddrs},
        {"first addr empty", [&](json& p) { response(p)["addrs"] = {"", "node.example.net"}; }, noAddrs},
        {"data missing", [&](json& p) { response(p).erase("data"); }, badData},
        {"data not text", [&](json& p) { response(p)["data"] = 5; }, badData},
        {"data with a line break",
         [&](json& p) {
             // Puts a line break after the first 8 characters of otherwise good Base64. The
             // decoder is expected to refuse it, as many encoders wrap long lines and some
             // decoders skip the breaks.
             std::string data = response(p)["data"];
             response(p)["data"] = data.substr(0, 8) + "\n" + data.substr(8);
         },
         badData},
        {"data not JSON", [&](json& p) { response(p)["data"] = Base64::encode(asBytes("{not json")); }, badData},
        {"data a JSON array", [&](json& p) { response(p)["data"] = Base64::encode(asBytes("[1]")); }, badData},
        {"uid and request missing",
         [](json& p) {
             // Both sources of the user id have to go; with the request left in place, its uuid
             // would be used.
             p.erase("uid");
             p["connection_handshake"].erase("request");
         },
         "credentials: uid missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh page for each case keeps one case's damage out of the next.
        json page = goodCredential();
        c.change(page);
        EXPECT_EQ(failureOf(page), c.failure);
    }
}

TEST(SDKXrayFile, AcceptsTheNodeTypeInAnyLetterCase) {
    // Letter case is ignored in the comparison alone; the error texts above keep the value as
    // sent.
    json page = goodCredential();
    page["protocol"] = "v2Ray";
    EXPECT_TRUE(SDKFiles::xray(page));
}

TEST(SDKXrayFile, TakesTheUidElseTheRequestsUuidAsItIs) {
    struct Case {
        const char* name;
        json uid;      // null: left out
        json request;  // null: left out
        std::optional<std::string> id;
    };
    // The two sources are treated differently. An empty uid counts as absent and leads to the
    // request's uuid, but an empty uuid is taken as it is, so "" with {"uuid": ""} gives the id
    // "". A uuid that is not text ends in the error.
    const Case cases[] = {
        {"uid", "u-1", json{{"uuid", "r-1"}}, "u-1"},
        {"empty uid falls back", "", json{{"uuid", "r-1"}}, "r-1"},
        {"uid not text falls back", 7, json{{"uuid", "r-1"}}, "r-1"},
        {"empty request uuid is taken", "", json{{"uuid", ""}}, ""},
        {"empty uid without request", "", nullptr, std::nullopt},
        {"request uuid not text", nullptr, json{{"uuid", 5}}, std::nullopt},
        {"request not an object", nullptr, "r-1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json page = goodCredential();
        // Both sources are removed before the case adds its own, so null really means left out.
        page.erase("uid");
        page["connection_handshake"].erase("request");
        if (!c.uid.is_null()) page["uid"] = c.uid;
        if (!c.request.is_null()) page["connection_handshake"]["request"] = c.request;
        auto file = SDKFiles::xray(page);
        if (!c.id) {
            ASSERT_FALSE(file);
            // The error names uid even where the unusable value was the request's uuid.
            EXPECT_EQ(file.error(), SDKFiles::Error::missing("uid"));
            continue;
        }
        ASSERT_TRUE(file) << file.error().errorDescription();
        EXPECT_EQ(documentOf(*file)["model"]["outbound"]["settings"]["users"][0]["id"], *c.id);
    }
}

// The accepted range is 1 to 65535, for numbers and texts alike.
TEST(SDKFilesPort, TakesIntegersAndStrictDecimalTextsInRange) {
    struct Case {
        json value;
        std::optional<int> port;
    };
    // A floating-point number passes if it is whole: 443.0 gives 443 and 443.5 gives nothing.
    // Texts may have a plus sign and leading zeros, so "+443" and "00443" give 443, but no spaces,
    // point, hex prefix or digits outside ASCII. The huge values must fail the range check before
    // narrowing: 18446744073709551615 would turn into -1 as a signed 64-bit integer, and 1e300 has
    // no integer form at all.
    const Case cases[] = {
        {443, 443},           {1, 1},          {65535, 65535},     {0, std::nullopt},   {65536, std::nullopt},
        {-443, std::nullopt}, {443.0, 443},    {443.5, std::nullopt}, {"443", 443},     {"+443", 443},
        {"00443", 443},       {"-0", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt},
        {"", std::nullopt},   {"+", std::nullopt},  {" 443", std::nullopt}, {"443 ", std::nullopt},
        {"44 3", std::nullopt}, {"0x1bb", std::nullopt}, {"443.0", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"-9223372036854775808", std::nullopt},
        {"\xd9\xa4\xd9\xa4\xd9\xa3", std::nullopt},  // Arabic-Indic digits
        {true, std::nullopt}, {nullptr, std::nullopt}, {json::array({443}), std::nullopt},
        {18446744073709551615u, std::nullopt}, {1e300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The value goes in by pointer, so that a null pointer can stand for an absent field, as
        // checked after the loop.
        EXPECT_EQ(SDKFiles::port(&c.value), c.port);
    }
    EXPECT_EQ(SDKFiles::port(nullptr), std::nullopt);
}

}  // namespace
}  // namespace norv
