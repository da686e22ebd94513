/*
 * Checks the option types of the tunnel configuration against the exact texts they are written as.
 * Shared helpers take a type's full value list and confirm its order, that each text reads back to
 * its value, and that the values stay distinct in a hash set. Further tests cover near-miss texts,
 * the mapping from numeric transport codes, and the encryption lists, which must be one shared
 * object across threads.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tunnel_config/ALPN.h"
#include "tunnel_config/Fingerprint.h"
#include "tunnel_config/RecordCoding.h"
#include "tunnel_config/XEncryption.h"
#include "tunnel_config/XHeaderType.h"
#include "tunnel_config/XNetwork.h"
#include "tunnel_config/XSecurity.h"

namespace norv {
namespace {

template <typename E>
std::vector<std::string> textsOf(const std::vector<E>& values) {
    std::vector<std::string> texts;
    for (E value : values) texts.emplace_back(value.rawValue());
    return texts;
}

// Every value's form, in declaration order, reads back to the same value, and the values are
// distinct under hashing.
template <typename E>
void expectForms(const std::vector<std::string>& expected) {
    // The expected texts must be given in the order of allCases(), since the two lists are
    // compared element by element.
    const std::vector<E> all = E::allCases();
    EXPECT_EQ(textsOf(all), expected);
    for (E value : all) {
        std::optional<E> parsed = E::fromRawValue(value.rawValue());
        // Guards the dereference in the next check; a failure leaves this helper but not the test
        // that called it.
        ASSERT_TRUE(parsed.has_value()) << value.rawValue();
        EXPECT_TRUE(*parsed == value) << value.rawValue();
        EXPECT_TRUE(value.id() == value);
    }
    // Two values that compared equal would merge in the set and make it smaller than the list, for
    // example 9 instead of 10 fingerprints.
    EXPECT_EQ(std::unordered_set<E>(all.begin(), all.end()).size(), expected.size());
}

TEST(ProxyOptions, AllValuesListsHoldEveryFormInDeclarationOrder) {
    expectForms<ALPN>({"h2", "http/1.1"});
    expectForms<Fingerprint>(
        {"chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized"});
    expectForms<XNetwork>({"tcp", "kcp", "ws", "http", "quic", "grpc"});
    expectForms<XSecurity>({"none", "tls", "reality"});
    expectForms<XHeaderType>({"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"});
    // Ties the position to the constant: index 3 is the fourth text, "wechat-video", although the
    // constant is spelled with an underscore.
    EXPECT_TRUE(XHeaderType::allCases()[3] == XHeaderType::wechat_video);
}

TEST(ProxyOptions, EncryptionFormsReadBackAndAreNotCaseNames) {
    // The constants cannot be spelled like their texts: hyphens are not allowed in C++ names, and
    // auto is a keyword, hence auto_.
    const std::vector<std::pair<XEncryption, std::string>> forms{{XEncryption::aes_128_gcm, "aes-128-gcm"},
                                                                 {XEncryption::chacha20_poly1305, "chacha20-poly1305"},
                                                                 {XEncryption::auto_, "auto"},
                                                                 {XEncryption::none, "none"},
                                                                 {XEncryption::zero, "zero"}};
    for (const auto& [value, text] : forms) {
        EXPECT_EQ(value.rawValue(), text);
        EXPECT_TRUE(XEncryption::fromRawValue(text) == value) << text;
    }
    EXPECT_EQ(RecordCoding::encodeTextForm(XEncryption(XEncryption::chacha20_poly1305)),
              nlohmann::json("chacha20-poly1305"));
}

TEST(ProxyOptions, OnlyTheExactFormParses) {
    EXPECT_TRUE(ALPN::fromRawValue("http/1.1") == ALPN::http1_1);
    // A C++ name cannot begin with a digit, so the constant has an underscore that its text lacks;
    // "_360" is refused below.
    EXPECT_TRUE(Fingerprint::fromRawValue("360") == Fingerprint::_360);
    EXPECT_TRUE(XHeaderType::fromRawValue("wechat-video") == XHeaderType::wechat_video);

    // Neither case nor surrounding spaces are forgiven, and a known protocol outside the list,
    // such as h3, is refused as well.
    for (const char* text : {"HTTP/1.1", "http/1.1 ", " http/1.1", "http1.1", "http11", "h3", "H2", ""}) {
        EXPECT_FALSE(ALPN::fromRawValue(text).has_value()) << text;
    }
    for (const char* text : {"_360", "Chrome", "chrome "}) EXPECT_FALSE(Fingerprint::fromRawValue(text).has_value()) << text;
    for (const char* text : {"wechat_video", "WECHAT-VIDEO"}) EXPECT_FALSE(XHeaderType::fromRawValue(text).has_value()) << text;
    for (const char* text : {"aes_128_gcm", "AES-128-GCM", "chacha20_poly1305", "auto_", "Auto"}) {
        EXPECT_FALSE(XEncryption::fromRawValue(text).has_value()) << text;
    }
    // "h2" is a valid ALPN text but no network.
    for (const char* text : {"TCP", "websocket", "h2"}) EXPECT_FALSE(XNetwork::fromRawValue(text).has_value()) << text;
    for (const char* text : {"None", "xtls"}) EXPECT_FALSE(XSecurity::fromRawValue(text).has_value()) << text;
}

TEST(ProxyOptions, EveryTransportCodeGivesATransport) {
    const std::vector<std::pair<int, XNetwork>> assigned{
        {2, XNetwork::kcp}, {3, XNetwork::ws}, {4, XNetwork::http}, {6, XNetwork::quic}, {8, XNetwork::grpc}};
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 0; code <= 255; ++code) {
        // Codes without an entry give tcp: 5 stays tcp, while 6 becomes quic.
        XNetwork expected = XNetwork::tcp;
        for (const auto& [assignedCode, network] : assigned) {
            if (assignedCode == code) expected = network;
        }
        EXPECT_EQ(XNetwork::from(static_cast<std::uint8_t>(code)).rawValue(), expected.rawValue()) << "code " << code;
    }
}

TEST(ProxyOptions, EncryptionListsKeepTheirOwnOrder) {
    EXPECT_EQ(textsOf(XEncryption::vmess()),
              (std::vector<std::string>{"chacha20-poly1305", "aes-128-gcm", "auto", "none", "zero"}));
    // The vmess order without auto and zero.
    EXPECT_EQ(textsOf(XEncryption::quic()), (std::vector<std::string>{"chacha20-poly1305", "aes-128-gcm", "none"}));
}

TEST(ProxyOptions, EncryptionListsAreOneObjectForEveryThread) {
    // The slots exist before the threads start and each thread writes only its own index, so no
    // lock is needed.
    std::vector<const void*> vmessLists(8), quicLists(8);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < vmessLists.size(); ++index) {
        // The index is captured by copy; by reference, a thread could read it after the loop had
        // moved on.
        threads.emplace_back([&, index] {
            vmessLists[index] = &XEncryption::vmess();
            quicLists[index] = &XEncryption::quic();
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Eight equal addresses collapse to one entry. A list built per call or per thread would give
    // more.
    EXPECT_EQ(std::set<const void*>(vmessLists.begin(), vmessLists.end()).size(), 1u);
    EXPECT_EQ(std::set<const void*>(quicLists.begin(), quicLists.end()).size(), 1u);
    EXPECT_EQ(vmessLists.front(), &XEncryption::vmess());
}

}  // namespace
}  // namespace norv
