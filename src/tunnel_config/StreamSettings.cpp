/*
 * Converts each stream settings record to a JSON object and back. Every decode here follows one
 * pattern: check that the value is an object, read the keys in a fixed order, and return the first
 * error instead of a partly filled record. Records with a header hand it to requireRecord, which
 * calls the header's own decode and puts the enclosing key in front of its error. The three header
 * types share one pair of templates, and enumerations travel as their text forms.
 */
#include "tunnel_config/StreamSettings.h"

#include "tunnel_config/RecordCoding.h"

namespace norv {
namespace {

using JsonValue = nlohmann::json;
using RecordCoding::encodeTextForm;
using RecordCoding::requireRecord;
using RecordCoding::requireTextForm;

// The three header records are distinct types with the same form: one key "type".
template <typename Header>
JsonValue encodeHeader(const Header& header) {
    // The double braces matter: the inner pair starts with a string, so nlohmann builds an object
    // with the key "type" and not an array.
    return JsonValue{{"type", encodeTextForm(header.type)}};
}

// The header type cannot be deduced from the JSON argument, so each caller names it. Inside a
// member function, Header means that transport's own nested struct.
template <typename Header>
JsonDecoded<Header> decodeHeader(const JsonValue& value) {
    // The returned object is not used further; the call only rules out a value that is not an
    // object before a key is looked up in it.
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto type = requireTextForm<XHeaderType>(value, "type");
    if (!type) return unexpected(std::move(type).error());
    Header header;
    header.type = *type;
    return header;
}

}  // namespace

// Each header type needs its own pair of members, because requireRecord calls decode on the record
// type itself; the shared templates only supply the bodies.
JsonValue StreamSettings::TCP::Header::encode() const { return encodeHeader(*this); }
JsonDecoded<StreamSettings::TCP::Header> StreamSettings::TCP::Header::decode(const JsonValue& value) {
    return decodeHeader<Header>(value);
}
JsonValue StreamSettings::KCP::Header::encode() const { return encodeHeader(*this); }
JsonDecoded<StreamSettings::KCP::Header> StreamSettings::KCP::Header::decode(const JsonValue& value) {
    return decodeHeader<Header>(value);
}
JsonValue StreamSettings::QUIC::Header::encode() const { return encodeHeader(*this); }
JsonDecoded<StreamSettings::QUIC::Header> StreamSettings::QUIC::Header::decode(const JsonValue& value) {
    return decodeHeader<Header>(value);
}

JsonValue StreamSettings::TCP::encode() const { return JsonValue{{"header", header.encode()}}; }

JsonDecoded<StreamSettings::TCP> StreamSettings::TCP::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    // A failure on the header's "type" comes back as "header.type", since requireRecord adds the
    // outer key.
    auto header = requireRecord<Header>(value, "header");
    if (!header) return unexpected(std::move(header).error());
    TCP tcp;
    tcp.header = *header;
    return tcp;
}

// nlohmann::json keeps object keys sorted, so the order of this list does not decide the order in
// the written text. An empty seed is written too, because decode requires the key.
JsonValue StreamSettings::KCP::encode() const {
    return JsonValue{{"mtu", mtu},
                {"tti", tti},
                {"uplinkCapacity", uplinkCapacity},
                {"downlinkCapacity", downlinkCapacity},
                {"congestion", congestion},
                {"readBufferSize", readBufferSize},
                {"writeBufferSize", writeBufferSize},
                {"header", header.encode()},
                {"seed", seed}};
}

// Reads in declaration order, which decides the reported error: a document with a bad "tti" and a
// bad "seed" reports "tti".
JsonDecoded<StreamSettings::KCP> StreamSettings::KCP::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    KCP kcp;
    // The integer fields in the order of the form, so that the first bad key is the one reported.
    for (auto [key, field] : {std::pair{"mtu", &KCP::mtu}, std::pair{"tti", &KCP::tti},
                              std::pair{"uplinkCapacity", &KCP::uplinkCapacity},
                              std::pair{"downlinkCapacity", &KCP::downlinkCapacity}}) {
        auto number = json::requireInt64(value, key);
        if (!number) return unexpected(std::move(number).error());
        // field is a pointer to a member, so one loop body fills a different field in each round:
        // with "mtu" it sets kcp.mtu. The number is stored as read, with no range check.
        kcp.*field = *number;
    }
    auto congestion = json::requireBool(value, "congestion");
    if (!congestion) return unexpected(std::move(congestion).error());
    kcp.congestion = *congestion;
    // A loop of its own, because congestion comes between the two groups in the reading order.
    // Merging the loops would change which key is reported when several are bad.
    for (auto [key, field] : {std::pair{"readBufferSize", &KCP::readBufferSize},
                              std::pair{"writeBufferSize", &KCP::writeBufferSize}}) {
        auto number = json::requireInt64(value, key);
        if (!number) return unexpected(std::move(number).error());
        kcp.*field = *number;
    }
    auto header = requireRecord<Header>(value, "header");
    if (!header) return unexpected(std::move(header).error());
    kcp.header = *header;
    auto seed = json::requireString(value, "seed");
    if (!seed) return unexpected(std::move(seed).error());
    kcp.seed = std::move(*seed);
    return kcp;
}

// An empty headers map is written as {}, so the key that decode asks for is present even without
// headers.
JsonValue StreamSettings::WS::encode() const { return JsonValue{{"path", path}, {"headers", headers}}; }

JsonDecoded<StreamSettings::WS> StreamSettings::WS::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto path = json::requireString(value, "path");
    if (!path) return unexpected(std::move(path).error());
    // One header value that is not a text fails the whole WS record; the other headers are not
    // kept.
    auto headers = RecordCoding::requireStringMap(value, "headers");
    if (!headers) return unexpected(std::move(headers).error());
    WS ws;
    ws.path = std::move(*path);
    ws.headers = std::move(*headers);
    return ws;
}

// host is written as an array even for a single name, and as [] when there are none.
JsonValue StreamSettings::HTTP::encode() const { return JsonValue{{"host", host}, {"path", path}}; }

JsonDecoded<StreamSettings::HTTP> StreamSettings::HTTP::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto host = json::requireStringArray(value, "host");
    if (!host) return unexpected(std::move(host).error());
    auto path = json::requireString(value, "path");
    if (!path) return unexpected(std::move(path).error());
    HTTP http;
    http.host = std::move(*host);
    http.path = std::move(*path);
    return http;
}

JsonValue StreamSettings::QUIC::encode() const {
    return JsonValue{{"XSecurity", encodeTextForm(XSecurity)}, {"key", key}, {"header", header.encode()}};
}

JsonDecoded<StreamSettings::QUIC> StreamSettings::QUIC::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    // A failure here ends the read; the member's default of none is not put in its place.
    auto encryption = requireTextForm<XEncryption>(value, "XSecurity");
    if (!encryption) return unexpected(std::move(encryption).error());
    auto key = json::requireString(value, "key");
    if (!key) return unexpected(std::move(key).error());
    // Read last, so a bad "XSecurity" or "key" is reported ahead of anything wrong inside the
    // header.
    auto header = requireRecord<Header>(value, "header");
    if (!header) return unexpected(std::move(header).error());
    QUIC quic;
    quic.XSecurity = *encryption;
    quic.key = std::move(*key);
    quic.header = *header;
    return quic;
}

JsonValue StreamSettings::GRPC::encode() const { return JsonValue{{"serviceName", serviceName}, {"multiMode", multiMode}}; }

JsonDecoded<StreamSettings::GRPC> StreamSettings::GRPC::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto serviceName = json::requireString(value, "serviceName");
    if (!serviceName) return unexpected(std::move(serviceName).error());
    auto multiMode = json::requireBool(value, "multiMode");
    if (!multiMode) return unexpected(std::move(multiMode).error());
    // Built only once both reads have succeeded, so the defaults of GRPC never show through in a
    // decoded record.
    GRPC grpc;
    grpc.serviceName = std::move(*serviceName);
    grpc.multiMode = *multiMode;
    return grpc;
}

// alpn becomes an array of texts in list order; the default list is written as ["h2", "http/1.1"].
JsonValue StreamSettings::TLS::encode() const {
    return JsonValue{{"serverName", serverName},
                {"allowInsecure", allowInsecure},
                {"alpn", RecordCoding::encodeTextFormList(alpn)},
                {"fingerprint", encodeTextForm(fingerprint)}};
}

JsonDecoded<StreamSettings::TLS> StreamSettings::TLS::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto serverName = json::requireString(value, "serverName");
    if (!serverName) return unexpected(std::move(serverName).error());
    auto allowInsecure = json::requireBool(value, "allowInsecure");
    if (!allowInsecure) return unexpected(std::move(allowInsecure).error());
    // The first bad element ends the read with its position in the error, such as "alpn[1]". What
    // was read replaces the default list: ["h2"] leaves one entry, and an empty array leaves none.
    auto alpn = RecordCoding::requireTextFormList<ALPN>(value, "alpn");
    if (!alpn) return unexpected(std::move(alpn).error());
    auto fingerprint = requireTextForm<Fingerprint>(value, "fingerprint");
    if (!fingerprint) return unexpected(std::move(fingerprint).error());
    TLS tls;
    tls.serverName = std::move(*serverName);
    tls.allowInsecure = *allowInsecure;
    tls.alpn = std::move(*alpn);
    tls.fingerprint = *fingerprint;
    return tls;
}

JsonValue StreamSettings::Reality::encode() const {
    return JsonValue{{"show", show},
                {"fingerprint", encodeTextForm(fingerprint)},
                {"serverName", serverName},
                {"publicKey", publicKey},
                {"shortId", shortId},
                {"spiderX", spiderX}};
}

JsonDecoded<StreamSettings::Reality> StreamSettings::Reality::decode(const JsonValue& value) {
    auto object = json::requireObjectDocument(value);
    if (!object) return unexpected(std::move(object).error());
    auto show = json::requireBool(value, "show");
    if (!show) return unexpected(std::move(show).error());
    auto fingerprint = requireTextForm<Fingerprint>(value, "fingerprint");
    if (!fingerprint) return unexpected(std::move(fingerprint).error());
    Reality reality;
    reality.show = *show;
    reality.fingerprint = *fingerprint;
    // The compiler cannot check that a key and its member belong together, as all four members are
    // strings. Crossing two pairs would put the text of "publicKey" into shortId without any
    // error.
    for (auto [key, field] : {std::pair{"serverName", &Reality::serverName},
                              std::pair{"publicKey", &Reality::publicKey},
                              std::pair{"shortId", &Reality::shortId},
                              std::pair{"spiderX", &Reality::spiderX}}) {
        auto text = json::requireString(value, key);
        if (!text) return unexpected(std::move(text).error());
        // text is a new local in each round, so moving out of it takes nothing from a later one.
        reality.*field = std::move(*text);
    }
    return reality;
}

}  // namespace norv
