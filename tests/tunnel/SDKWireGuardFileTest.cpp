/*
 * Checks how SDKFiles::wireGuard turns a credential page into a JSON record that holds a WireGuard
 * configuration text. The helpers build the page from the inside out: nodeData makes the handshake
 * data, credential encodes it into the response, and build hands the page over with a fixed name,
 * DNS list, keepalive and date. Tests alter one part of a good page, then look at the file through
 * contentOf and configOf, or at the error through failureOf. An error is either SDKFiles::Error,
 * for a bad page, or PlatformError, for a failed encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "tunnel/SDKFiles.h"

namespace norv {
namespace {

using nlohmann::json;

// Takes the length before encoding, because the key checks turn on the decoded size: 32 bytes
// pass, 31 and 33 do not.
std::string keyOfLength(std::size_t length, std::uint8_t fill) { return Base64::encode(Bytes(length, fill)); }

// The three keys have different fill bytes, so the configuration text shows which of them was used
// and where.
const std::string privateKey = keyOfLength(32, 0x11);
const std::string requestPrivateKey = keyOfLength(32, 0x22);
const std::string publicKey = keyOfLength(32, 0x33);

// The braces around one address make a JSON list of one, while the inner name and value pairs
// become an object, so the default is one address and one inbound.
json nodeData(json addrs = {"10.7.0.2/24"}, json metadata = json::array({{{"port", 443}, {"public_key", publicKey}}})) {
    return {{"addrs", std::move(addrs)}, {"metadata", std::move(metadata)}};
}

// Two lists are called addrs. The one in the response carries the node's host and ends up in
// Endpoint, while the one inside the encoded data carries the interface address and ends up in
// Address.
json credential(const json& data = nodeData(), std::string address = "wg.example.net") {
    return {
        {"protocol", "WIREGUARD"},
        {"private_key", privateKey},
        {"connection_handshake",
         {{"response", {{"addrs", {address}}, {"data", Base64::encode(asBytes(data.dump()))}}}}},
    };
}

using Result = decltype(SDKFiles::wireGuard(json(), "", {}, 0, Date{}));

// The 25 comes out as PersistentKeepalive, and the half second in the date shows that fractions
// survive into createdAt and modifiedAt.
Result build(const json& page, std::vector<std::string> dns = {"8.8.8.8", "114.114.114.114"}) {
    return SDKFiles::wireGuard(page, "Home WG", dns, 25, Date{737000000.5});
}

// Gives a text for every outcome, so an unexpected success or a platform error shows up as a
// readable mismatch.
std::string failureOf(const json& page) {
    Result file = build(page);
    if (file) return "no failure";
    if (const auto* error = std::get_if<SDKFiles::Error>(&file.error())) return error->errorDescription();
    return "platform error";
}

json contentOf(const SDKFiles::File& file) { return json::parse(toString(file.data)); }
std::string configOf(const SDKFiles::File& file) { return contentOf(file)["wireGuardConfig"]; }

TEST(SDKWireGuardFile, WritesTheConfigurationTextAndTheRecord) {
    Result file = build(credential());
    ASSERT_TRUE(file);
    // The path is spelled out as well as compared with the constant, so a changed constant fails
    // here.
    EXPECT_EQ(file->path, "Library/Application Support/Xray/wireguard/WIREGUARD_CURRENT/config.json");
    EXPECT_EQ(file->path, SDKFiles::wireGuardPath);
    EXPECT_EQ(file->endpoint, "wg.example.net:443");
    // Port 443 of the inbound serves both as ListenPort and in Endpoint, the /24 of the node data
    // turns into /32, and the text ends without a line break.
    EXPECT_EQ(contentOf(*file), (json{
                                    {"name", "Home WG"},
                                    {"wireGuardConfig", "[Interface]\n"
                                                        "PrivateKey = " + privateKey + "\n"
                                                        "Address = 10.7.0.2/32\n"
                                                        "ListenPort = 443\n"
                                                        "DNS = 8.8.8.8, 114.114.114.114\n"
                                                        "\n"
                                                        "[Peer]\n"
                                                        "PublicKey = " + publicKey + "\n"
                                                        "AllowedIPs = 0.0.0.0/0\n"
                                                        "Endpoint = wg.example.net:443\n"
                                                        "PersistentKeepalive = 25"},
                                    {"createdAt", 737000000.5},
                                    {"modifiedAt", 737000000.5},
                                }));
}

TEST(SDKWireGuardFile, AnEmptyDnsListLeavesTheLineBare) {
    // The empty braces replace the default of two servers with an empty list; the line stays, with
    // nothing after the equals sign.
    Result file = build(credential(), {});
    ASSERT_TRUE(file);
    EXPECT_NE(configOf(*file).find("\nDNS = \n"), std::string::npos);
}

TEST(SDKWireGuardFile, TakesTheRequestsPrivateKeyElseTheCredentials) {
    struct Case {
        const char* name;
        json requestKey;     // null: no request object
        json credentialKey;  // null: left out
        std::optional<std::string> used;
    };
    // The fallback depends on the request key being absent, empty or not text. A non-empty text is
    // final: a request key of 31 bytes is refused although the credential's key is good.
    const Case cases[] = {
        {"request first", requestPrivateKey, privateKey, requestPrivateKey},
        {"empty request key falls back", "", privateKey, privateKey},
        {"request key not text falls back", 5, privateKey, privateKey},
        {"no request", nullptr, privateKey, privateKey},
        {"bad request key does not fall back", keyOfLength(31, 1), privateKey, std::nullopt},
        {"31 bytes", nullptr, keyOfLength(31, 1), std::nullopt},
        {"33 bytes", nullptr, keyOfLength(33, 1), std::nullopt},
        {"not base64", nullptr, "not base64!", std::nullopt},
        {"credential key not text", nullptr, 5, std::nullopt},
        {"none at all", nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json page = credential();
        // Removed first, so that a null credentialKey really leaves the field out and does not
        // keep the key from credential().
        page.erase("private_key");
        if (!c.credentialKey.is_null()) page["private_key"] = c.credentialKey;
        if (!c.requestKey.is_null()) page["connection_handshake"]["request"] = {{"private_key", c.requestKey}};
        Result file = build(page);
        if (!c.used) {
            // Wrong length, wrong type, bad Base64 and absence all give this one text.
            EXPECT_EQ(failureOf(page), "credentials: private_key missing");
            continue;
        }
        ASSERT_TRUE(file);
        EXPECT_NE(configOf(*file).find("PrivateKey = " + *c.used + "\n"), std::string::npos);
    }
}

TEST(SDKWireGuardFile, TheInterfaceAddressAlwaysGetsAThirtyTwoBitPrefix) {
    for (const char* address : {"10.7.0.2/24", "10.7.0.2", "10.7.0.2/", "/10.7.0.2/24", "10.7.0.2//16"}) {
        SCOPED_TRACE(address);
        Result file = build(credential(nodeData({address})));
        ASSERT_TRUE(file);
        EXPECT_NE(configOf(*file).find("\nAddress = 10.7.0.2/32\n"), std::string::npos);
    }
}

TEST(SDKWireGuardFile, NodeDataWithoutAddressPortOrPublicKeyIsRefused) {
    const std::string refused = "credentials: WireGuard handshake data has no address, port or public key";
    const json goodInbound = {{"port", 443}, {"public_key", publicKey}};
    struct Case {
        const char* name;
        json data;
    };
    const Case cases[] = {
        {"no addrs", json{{"metadata", json::array({goodInbound})}}},
        {"empty addrs", nodeData(json::array())},
        {"addrs not text", nodeData({"10.7.0.2", 5})},
        {"only slashes", nodeData({"//"})},
        {"no metadata", json{{"addrs", {"10.7.0.2"}}}},
        {"empty metadata", nodeData({"10.7.0.2"}, json::array())},
        {"metadata not objects", nodeData({"10.7.0.2"}, json::array({goodInbound, "x"}))},
        {"bad port", nodeData({"10.7.0.2"}, json::array({{{"port", "0"}, {"public_key", publicKey}}}))},
        {"no public key", nodeData({"10.7.0.2"}, json::array({{{"port", 443}}}))},
        {"short public key",
         nodeData({"10.7.0.2"}, json::array({{{"port", 443}, {"public_key", keyOfLength(31, 3)}}}))},
        // Only the first inbound counts.
        {"good second inbound", nodeData({"10.7.0.2"}, json::array({{{"port", 443}}, goodInbound}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(credential(c.data)), refused);
    }
}

TEST(SDKWireGuardFile, AddressesMayHoldOnlyAsciiLettersDigitsDotsColonsAndHyphens) {
    const std::string refused = "credentials: WireGuard address or host has characters an address cannot have";
    struct Case {
        std::string nodeAddress;
        std::string interfaceAddress;
        bool accepted;
    };
    const Case cases[] = {
        {"wg-1.Example.net", "10.7.0.2", true},
        {"2001:db8::7", "fd00::2/128", true},
        {"wg_1.example.net", "10.7.0.2", false},
        {"wg 1.example.net", "10.7.0.2", false},
        {"w\u00e9g.example.net", "10.7.0.2", false},
        {"wg.example.net\n[Peer]", "10.7.0.2", false},
        {"[2001:db8::7]", "10.7.0.2", false},
        {"wg.example.net", "10.7.0.2\nDNS = 1.1.1.1", false},
        {"wg.example.net", "10.7.0.2 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodeAddress + " / " + c.interfaceAddress);
        const json page = credential(nodeData({c.interfaceAddress}), c.nodeAddress);
        if (c.accepted) {
            Result file = build(page);
            ASSERT_TRUE(file);
            // The host is joined to the port as it is, so 2001:db8::7 gives "2001:db8::7:443".
            EXPECT_EQ(file->endpoint, c.nodeAddress + ":443");
        } else {
            EXPECT_EQ(failureOf(page), refused);
        }
    }
}

TEST(SDKWireGuardFile, HandshakeFaultsNameTheWireGuardNodeType) {
    json page = credential();
    page["protocol"] = "V2RAY";
    EXPECT_EQ(failureOf(page), "credentials: protocol is V2RAY, expected WIREGUARD");
    // The node type is compared without regard to letter case, so this page is good again before
    // the handshake is taken out.
    page["protocol"] = "wireguard";
    EXPECT_TRUE(build(page));
    page.erase("connection_handshake");
    EXPECT_EQ(failureOf(page), "credentials: connection_handshake missing");
}

TEST(SDKWireGuardFile, AMomentWithoutAJsonNumberIsTheEncodersError) {
    // JSON has no way to write NaN or infinity, so these dates pass the page checks and fail at
    // encoding, with the other alternative of the error variant.
    for (double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Result file = SDKFiles::wireGuard(credential(), "Home WG", {}, 25, Date{seconds});
        ASSERT_FALSE(file);
        const auto* error = std::get_if<PlatformError>(&file.error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, "NSCocoaErrorDomain");
        EXPECT_EQ(error->code, 4866);
    }
}

}  // namespace
}  // namespace norv
