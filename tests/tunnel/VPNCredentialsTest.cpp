/*
 * Checks how a document with a uid and a base64 payload becomes a VMess configuration, and which
 * error comes back if it cannot. xrayConfiguration looks at the uid first, then at whether a
 * payload is present, then at its decoded length, and reports the first fault it meets. A valid
 * payload has exactly seven bytes: four for the address, two for the port with the high byte
 * first, and one that selects the transport. Everything else in the model keeps its default.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "tunnel/VPNCredentials.h"

namespace norv {
namespace {

using VPNCredentials::Error;

// Text that does not parse marks the test as failed but still yields a null document, so the
// caller never dereferences an empty optional. ASSERT_TRUE is not possible here because it needs a
// function returning void.
nlohmann::json parsed(const std::string& text) {
    std::optional<nlohmann::json> document = json::parse(text);
    EXPECT_TRUE(document.has_value()) << text;
    return document.value_or(nlohmann::json());
}

std::string payloadOf(const Bytes& bytes) { return Base64::encode(bytes); }

nlohmann::json credentials(const std::string& uid, const Bytes& bytes) {
    return nlohmann::json{{"uid", uid}, {"payload", payloadOf(bytes)}};
}

TEST(VPNCredentialsError, DescriptionsAreTheFixedTexts) {
    // The number is printed just as it was given, with no range check, so -3 appears as -3. The
    // two payload errors differ in the length they expect, 58 bytes against 7.
    const std::vector<std::pair<Error, std::string>> cases{
        {Error::badPayload(57), "credentials: payload is 57 bytes, expected 58"},
        {Error::badPayload(-3), "credentials: payload is -3 bytes, expected 58"},
        {Error::badField("peer endpoint"), "credentials: could not build peer endpoint"},
        {Error::badXrayPayload(0), "credentials: payload is 0 bytes, expected 7 (V2Ray)"},
        {Error::badXrayPayload(1234567), "credentials: payload is 1234567 bytes, expected 7 (V2Ray)"},
        {Error::missingPrivateKey(), "credentials: private_key missing"},
        {Error::badPrivateKey(), "credentials: private_key is not a base64 WireGuard key"},
        {Error::missingPayload(), "credentials: payload missing"},
        {Error::badPeerPublicKey(), "credentials: peer public key invalid"},
        {Error::missingUid(), "credentials: uid missing (V2Ray)"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(error.description(), text);
    }
}

TEST(VPNCredentials, MalformedCredentialsGiveTheirErrorInOrder) {
    struct Case {
        const char* credentials;
        Error expected;
    };
    // The rows follow the order of the checks, so the empty object, which lacks both keys, reports
    // the uid. A null, empty or non-string value counts as missing, and so does a document that is
    // not an object. Text that is not strict base64, for example with a space, a newline, missing
    // padding or the URL-safe alphabet, counts as 0 bytes and is not partly decoded. Well-formed
    // text of the wrong size reports its decoded length: AAAAAAAA is 6 bytes and AA== is 1.
    const std::vector<Case> cases{
        {"{}", Error::missingUid()},
        {R"({"payload":"wAACCgG7Aw=="})", Error::missingUid()},
        {R"({"uid":7,"payload":"wAACCgG7Aw=="})", Error::missingUid()},
        {R"({"uid":"","payload":"wAACCgG7Aw=="})", Error::missingUid()},
        {R"({"uid":null,"payload":"wAACCgG7Aw=="})", Error::missingUid()},
        {R"({"uid":["u"],"payload":"wAACCgG7Aw=="})", Error::missingUid()},
        {R"(["uid","payload"])", Error::missingUid()},
        {R"("uid")", Error::missingUid()},
        {R"({"uid":"u"})", Error::missingPayload()},
        {R"({"uid":"u","payload":null})", Error::missingPayload()},
        {R"({"uid":"u","payload":7})", Error::missingPayload()},
        {R"({"uid":"u","payload":""})", Error::missingPayload()},
        {R"({"uid":"u","payload":{"b64":"wAACCgG7Aw=="}})", Error::missingPayload()},
        {R"({"uid":"u","payload":"wAACCgG7 Aw=="})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"wAACCgG7Aw==\n"})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"wAAC\nCgG7Aw=="})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"wAACCgG7Aw"})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"wAACCgG7Aw="})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"-_-_-_-_"})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"===="})", Error::badXrayPayload(0)},
        {R"({"uid":"u","payload":"AAAAAAAA"})", Error::badXrayPayload(6)},
        {R"({"uid":"u","payload":"AAAAAAAAAAA="})", Error::badXrayPayload(8)},
        {R"({"uid":"u","payload":"AA=="})", Error::badXrayPayload(1)},
    };
    for (const Case& c : cases) {
        auto result = VPNCredentials::xrayConfiguration(parsed(c.credentials));
        // The loop body reads error next, which exists only if no configuration came back.
        ASSERT_FALSE(result.has_value()) << c.credentials;
        EXPECT_EQ(result.error().description(), c.expected.description()) << c.credentials;
        EXPECT_EQ(result.error(), c.expected) << c.credentials;
    }
}

TEST(VPNCredentials, PayloadBytesGiveAddressPortTransportAndEndpoint) {
    struct Case {
        Bytes payload;
        std::string address;
        std::int64_t port;
        XNetwork network;
        std::string endpoint;
    };
    const std::vector<Case> cases{
        {{0xC0, 0x00, 0x02, 0x0A, 0x01, 0xBB, 0x03}, "192.0.2.10", 443, XNetwork::ws, "192.0.2.10:443"},
        {{0x0A, 0x00, 0x00, 0x01, 0x1F, 0x90, 0x05}, "10.0.0.1", 8080, XNetwork::tcp, "10.0.0.1:8080"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x08}, "255.255.255.255", 0, XNetwork::grpc, "255.255.255.255:0"},
        {{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x02}, "0.0.0.0", 65535, XNetwork::kcp, "0.0.0.0:65535"},
        {{0x01, 0x02, 0x03, 0x04, 0x00, 0x50, 0x06}, "1.2.3.4", 80, XNetwork::quic, "1.2.3.4:80"},
        {{0x7F, 0x00, 0x00, 0x01, 0x80, 0x00, 0x04}, "127.0.0.1", 32768, XNetwork::http, "127.0.0.1:32768"},
        {{0x08, 0x08, 0x04, 0x04, 0x01, 0x00, 0xFF}, "8.8.4.4", 256, XNetwork::tcp, "8.8.4.4:256"},
    };
    for (const Case& c : cases) {
        auto result = VPNCredentials::xrayConfiguration(credentials("u", c.payload));
        // The streamed text is evaluated only when the assertion fails, so error is not read from
        // a successful result.
        ASSERT_TRUE(result.has_value()) << c.endpoint << ": " << result.error().description();
        EXPECT_EQ(result->model.vmess.address, c.address);
        EXPECT_EQ(result->model.vmess.port, c.port) << c.endpoint;
        EXPECT_EQ(result->model.network.rawValue(), c.network.rawValue()) << c.endpoint;
        EXPECT_EQ(result->endpoint, c.endpoint);
    }
}

TEST(VPNCredentials, TheModelHoldsOneUserAndEveryDefault) {
    // The uid has outer blanks, a tab and mixed case, to show that it is neither trimmed nor
    // changed.
    nlohmann::json given = credentials(" Ab-C d\t", {0xC0, 0x00, 0x02, 0x0A, 0x01, 0xBB, 0x03});
    given["server"] = "Frankfurt";
    // A private_key of the wrong type does not matter on this path, and neither does the extra
    // server key.
    given["private_key"] = 7;
    auto result = VPNCredentials::xrayConfiguration(given);
    ASSERT_TRUE(result.has_value()) << result.error().description();

    VMess server;
    server.address = "192.0.2.10";
    server.users = {VMess::User{" Ab-C d\t", 0, XEncryption::auto_}};
    // The expected model is built from the server and transport alone, so the credentials may add
    // nothing else that encoding would show.
    EXPECT_EQ(result->model.encode(), XConfigurationModel(server, XNetwork::ws).encode());
    EXPECT_EQ(result->model.encode().at("vmess").at("users"),
              parsed(R"([{"id":" Ab-C d\t","alterId":0,"security":"auto"}])"));
    // A default that changed on both sides would pass the comparison above, so these lines pin the
    // defaults themselves.
    EXPECT_FALSE(result->model.tls.has_value());
    EXPECT_FALSE(result->model.reality.has_value());
    EXPECT_TRUE(result->model.security == XSecurity::none);
}

}  // namespace
}  // namespace norv
