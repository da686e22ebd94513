/*
 * Checks two ways of reading a VPNProtocol. From a server's JSON the "protocol" text is matched in
 * any letter case, and whatever does not fit gives no value instead of an error. From a raw value
 * only the exact upper-case text is accepted.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "tunnel/VPNProtocol.h"

namespace norv {
namespace {

TEST(VPNProtocol, TheServerProtocolIsReadInAnyLetterCase) {
    struct Case {
        const char* server;
        std::optional<VPNProtocol> expected;
    };
    // Case is the only thing forgiven: spaces are not trimmed, a value that is no string is not
    // converted, and a top-level array gives nullopt like a missing key.
    const std::vector<Case> cases{
        {R"({"protocol":"v2ray"})", VPNProtocol::v2ray},
        {R"({"protocol":"V2RAY","address":"a.example"})", VPNProtocol::v2ray},
        {R"({"protocol":"Wireguard"})", VPNProtocol::wireGuard},
        {R"({"protocol":"wireguard"})", VPNProtocol::wireGuard},
        // Full Unicode case mapping: the dotless i upper-cases to I.
        {R"({"protocol":"w\u0131reguard"})", VPNProtocol::wireGuard},
        {R"({"protocol":" V2RAY"})", std::nullopt},
        {R"({"protocol":"V2RAY "})", std::nullopt},
        {R"({"protocol":"OPENVPN"})", std::nullopt},
        {R"({"protocol":"V2 RAY"})", std::nullopt},
        {R"({"protocol":""})", std::nullopt},
        {R"({"protocol":2})", std::nullopt},
        {R"({"protocol":null})", std::nullopt},
        {R"({"protocol":["V2RAY"]})", std::nullopt},
        {R"({"name":"V2RAY"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["V2RAY"])", std::nullopt},
    };
    for (const Case& c : cases) {
        // The parse result is dereferenced unchecked, so every text in the table must be valid
        // JSON.
        std::optional<VPNProtocol> protocol = VPNProtocol::fromServer(*json::parse(c.server));
        // Stops at a mismatch, because the comparison below dereferences the expected value.
        ASSERT_EQ(protocol.has_value(), c.expected.has_value()) << c.server;
        if (protocol) {
            EXPECT_EQ(protocol->rawValue(), c.expected->rawValue()) << c.server;
        }
    }
}

TEST(VPNProtocol, RawValuesMatchExactly) {
    EXPECT_EQ(VPNProtocol(VPNProtocol::wireGuard).rawValue(), "WIREGUARD");
    EXPECT_EQ(VPNProtocol(VPNProtocol::v2ray).rawValue(), "V2RAY");
    EXPECT_TRUE(VPNProtocol::fromRawValue("WIREGUARD") == VPNProtocol::wireGuard);
    EXPECT_TRUE(VPNProtocol::fromRawValue("V2RAY") == VPNProtocol::v2ray);
    for (const char* text : {"v2ray", "WireGuard", "V2RAY ", ""}) EXPECT_FALSE(VPNProtocol::fromRawValue(text).has_value()) << text;
}

}  // namespace
}  // namespace norv
