/*
 * Checks how a configuration model is turned into JSON and read back, and which error a malformed
 * document gives. Most checks start from one default document: the writer must produce exactly
 * that, and the reader is given copies with one thing altered. Reading is strict about required
 * keys, types and enumeration texts, yet lenient about unknown keys and absent optional blocks.
 * The last test joins both directions by sending a model with many changed values through
 * serialized text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "tunnel_config/XConfigurationModel.h"

namespace norv {
namespace {

using Kind = JsonDecodingError::Kind;

// ASSERT macros cannot be used in a function that returns a value, so a text that does not parse
// is recorded as a failure and a null document is returned in place of dereferencing an empty
// optional.
nlohmann::json parsed(const std::string& text) {
    std::optional<nlohmann::json> document = json::parse(text);
    EXPECT_TRUE(document.has_value()) << text;
    return document.value_or(nlohmann::json());
}

// The document of a model built from a server and a transport alone.
constexpr const char* defaultDocument = R"({
    "vmess": {"address": "192.0.2.10", "port": 443, "users": [{"id": "u-1", "alterId": 0, "security": "auto"}]},
    "network": "ws",
    "tcp": {"header": {"type": "none"}},
    "kcp": {"mtu": 1350, "tti": 20, "uplinkCapacity": 5, "downlinkCapacity": 20, "congestion": false,
            "readBufferSize": 1, "writeBufferSize": 1, "header": {"type": "none"}, "seed": ""},
    "ws": {"path": "/", "headers": {}},
    "http": {"host": [], "path": "/"},
    "quic": {"XSecurity": "none", "key": "", "header": {"type": "none"}},
    "grpc": {"serviceName": "", "multiMode": false},
    "security": "none"
})";

// Writing to users[0] relies on a new VMess already holding one user, which
// TheDefaultServerHasOneDefaultUser checks.
XConfigurationModel serverModel() {
    VMess vmess;
    vmess.address = "192.0.2.10";
    vmess.users[0].id = "u-1";
    return XConfigurationModel(vmess, XNetwork::ws);
}

// Records for all six transports are written although only ws is chosen, and neither "tls" nor
// "reality" appears.
TEST(XConfigurationModel, AModelFromServerAndTransportWritesTheNineKeysWithDefaults) {
    EXPECT_EQ(serverModel().encode(), parsed(defaultDocument));
}

TEST(XConfigurationModel, PresentSecurityBlocksAreWrittenAndAbsentOnesLeftOut) {
    XConfigurationModel model = serverModel();
    model.tls = StreamSettings::TLS{};
    nlohmann::json document = model.encode();
    EXPECT_EQ(document.at("tls"), parsed(R"({"serverName":"","allowInsecure":false,"alpn":["h2","http/1.1"],"fingerprint":"chrome"})"));
    EXPECT_FALSE(document.contains("reality"));
    EXPECT_EQ(document.at("security"), "none");  // nothing ties security to the blocks present

    // Resetting the optional is what removes the key; the block is left out, not written as null.
    model.tls.reset();
    model.reality = StreamSettings::Reality{};
    document = model.encode();
    EXPECT_FALSE(document.contains("tls"));
    EXPECT_TRUE(document.at("reality").is_object());
}

TEST(XConfigurationModel, TheDefaultServerHasOneDefaultUser) {
    EXPECT_EQ(VMess{}.encode(), parsed(R"({"address":"","port":443,"users":[{"id":"","alterId":0,"security":"auto"}]})"));
}

// The default document with one change made to it.
nlohmann::json changed(const std::function<void(nlohmann::json&)>& change) {
    // Parsed anew on every call, so changes made for one case never reach another.
    nlohmann::json document = parsed(defaultDocument);
    change(document);
    return document;
}

// The reported key is a path from the root: dots join nested names and brackets hold a list index,
// as in vmess.users[0].alterId. A document that is no object at all gives an empty path.
TEST(XConfigurationModel, ReadingFailsOnTheFirstBadKeyAndNamesIt) {
    struct Case {
        const char* what;
        nlohmann::json document;
        Kind kind;
        const char* key;
    };
    // A missing key gives keyNotFound, a value of the wrong JSON type typeMismatch, and a value of
    // the right type that cannot be accepted dataCorrupted. So the port "443" is a mismatch but
    // 443.5, being a number, is corrupted. A list element that is no object counts as corrupted
    // too, whereas "tls" given as a string is a mismatch.
    const std::vector<Case> cases{
        {"not an object", parsed("[]"), Kind::dataCorrupted, ""},
        {"the record of a transport not chosen is missing", changed([](auto& d) { d.erase("kcp"); }), Kind::keyNotFound, "kcp"},
        {"no security", changed([](auto& d) { d.erase("security"); }), Kind::keyNotFound, "security"},
        {"network as a number", changed([](auto& d) { d["network"] = 1; }), Kind::typeMismatch, "network"},
        {"network in upper case", changed([](auto& d) { d["network"] = "TCP"; }), Kind::dataCorrupted, "network"},
        {"port as a string", changed([](auto& d) { d["vmess"]["port"] = "443"; }), Kind::typeMismatch, "vmess.port"},
        {"port with a fraction", changed([](auto& d) { d["vmess"]["port"] = 443.5; }), Kind::dataCorrupted, "vmess.port"},
        {"a user without alterId", changed([](auto& d) { d["vmess"]["users"][0].erase("alterId"); }), Kind::keyNotFound,
         "vmess.users[0].alterId"},
        {"a user encryption given by its case name",
         changed([](auto& d) { d["vmess"]["users"][0]["security"] = "aes_128_gcm"; }), Kind::dataCorrupted,
         "vmess.users[0].security"},
        {"a user that is not an object", changed([](auto& d) { d["vmess"]["users"][0] = "u-1"; }), Kind::dataCorrupted,
         "vmess.users[0]"},
        {"users as an object", changed([](auto& d) { d["vmess"]["users"] = nlohmann::json::object(); }), Kind::typeMismatch,
         "vmess.users"},
        {"tls as an empty object", changed([](auto& d) { d["tls"] = nlohmann::json::object(); }), Kind::keyNotFound,
         "tls.serverName"},
        {"tls as a string", changed([](auto& d) { d["tls"] = "tls"; }), Kind::typeMismatch, "tls"},
        {"a REALITY fingerprint that is no form",
         changed([](auto& d) {
             // Every key is present and the other values are acceptable, so "opera" is the only
             // thing to object to.
             d["reality"] = parsed(R"({"show":false,"fingerprint":"opera","serverName":"","publicKey":"","shortId":"","spiderX":""})");
         }),
         Kind::dataCorrupted, "reality.fingerprint"},
        {"a bad value deep in a transport", changed([](auto& d) { d["quic"]["header"]["type"] = 0; }), Kind::typeMismatch,
         "quic.header.type"},
    };
    for (const Case& c : cases) {
        auto model = XConfigurationModel::decode(c.document);
        // Stops the test here, because error() may be asked for only when there is no value.
        ASSERT_FALSE(model.has_value()) << c.what;
        EXPECT_EQ(model.error().kind, c.kind) << c.what << ": " << model.error().description();
        EXPECT_EQ(model.error().key, c.key) << c.what << ": " << model.error().description();
    }
}

TEST(XConfigurationModel, OptionalBlocksMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    auto model = XConfigurationModel::decode(changed([](auto& d) {
        // Null counts as absent. An empty object does not: it is read as a block and fails on
        // tls.serverName.
        d["tls"] = nullptr;
        d["extra"] = {1, 2};
        // An empty user list is kept as it is; the default user of a new VMess is not put back.
        d["vmess"]["users"] = nlohmann::json::array();
        d["vmess"]["note"] = "x";
        d["grpc"]["unknown"] = true;
    }));
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // model that was read.
    ASSERT_TRUE(model.has_value()) << model.error().description();
    EXPECT_FALSE(model->tls.has_value());
    EXPECT_FALSE(model->reality.has_value());
    EXPECT_TRUE(model->vmess.users.empty());
    EXPECT_TRUE(model->network == XNetwork::ws);
}

TEST(XConfigurationModel, AWrittenModelReadsBackToTheSameValues) {
    VMess vmess;
    vmess.address = "server.example";
    // Negative numbers pass in both directions, as does the alterId of -1 below; no range is
    // enforced.
    vmess.port = -5;
    // The second id holds a slash, a non-ASCII letter and a quote, to take escaping and UTF-8
    // through the round trip.
    vmess.users = {VMess::User{"a", 7, XEncryption::zero}, VMess::User{"b/ü\"", -1, XEncryption::chacha20_poly1305}};
    XConfigurationModel model(vmess, XNetwork::grpc);
    model.tcp.header.type = XHeaderType::utp;
    model.kcp.mtu = 9000;
    model.kcp.congestion = true;
    model.kcp.header.type = XHeaderType::dtls;
    model.kcp.seed = "seed";
    model.ws.path = "/ws";
    model.ws.headers = {{"Host", "a.example"}, {"User-Agent", "x"}};
    model.http.host = {"a.example", "b.example"};
    model.quic.XSecurity = XEncryption::aes_128_gcm;
    model.quic.key = "k";
    model.quic.header.type = XHeaderType::wechat_video;
    model.grpc.serviceName = "svc";
    model.grpc.multiMode = true;
    // Both security blocks are filled below although only one is named here; the model keeps them
    // side by side.
    model.security = XSecurity::reality;
    model.tls = StreamSettings::TLS{"t.example", true, {ALPN::http1_1}, Fingerprint::randomized};
    model.reality = StreamSettings::Reality{true, Fingerprint::qq, "r.example", "pk", "sid", "/spider"};

    const nlohmann::json written = model.encode();
    // Passing through text and not handing the document over directly brings the serializer and
    // parser into the check.
    auto read = XConfigurationModel::decode(parsed(json::serialize(written)));
    ASSERT_TRUE(read.has_value()) << read.error().description();
    // A field lost in reading would come back as its default, such as 1350 for an mtu of 9000, and
    // the documents would differ. A field never written would not show here, so some are also
    // checked directly below.
    EXPECT_EQ(read->encode(), written);
    EXPECT_EQ(read->vmess.users.at(1).id, "b/ü\"");
    EXPECT_TRUE(read->quic.XSecurity == XEncryption::aes_128_gcm);
    EXPECT_EQ(read->reality->spiderX, "/spider");
}

}  // namespace
}  // namespace norv
