/*
 * Builds the JSON document for the proxy engine from either of two descriptions of a node: the
 * legacy configuration, decoded into a typed model, or the SDK's model file, read as raw JSON.
 * Both paths check the node's address, port and users, translate transport and security, and meet
 * in `engineDocument`, which adds the local inbounds. A protocol, transport or security kind that
 * the engine does not carry ends the conversion with a text, while smaller deviations, such as a
 * TLS fingerprint, go into the result's notes and the conversion continues.
 */
#include "provider/EngineConfiguration.h"

#include <string_view>

#include "foundation/Json.h"
#include "tunnel_config/XConfigurationModel.h"

namespace norv {
namespace {

using Json = nlohmann::json;
using Result = Expected<EngineConfiguration, std::string>;

Result refuse(std::string text) { return unexpected(std::move(text)); }

// Both inbounds listen on the loopback address, so only programs on this machine can reach them.
// `DesktopProxy::apply` points the desktop at the same address, and steered traffic arrives only
// if it is given these same two ports.
Json inboundsFor(LocalInbounds inbounds) {
    return Json::array({
        Json{{"tag", "socks"},
             {"listen", "127.0.0.1"},
             {"port", inbounds.socksPort},
             {"protocol", "socks"},
             {"settings", Json{{"auth", "noauth"}, {"udp", true}, {"ip", "127.0.0.1"}}}},
        Json{{"tag", "http"}, {"listen", "127.0.0.1"}, {"port", inbounds.httpPort}, {"protocol", "http"},
             {"settings", Json::object()}},
    });
}

// The order of the outbounds matters: in this configuration format the first one takes whatever no
// routing rule claims, and the document has no rules, so traffic goes to the proxy and not to
// "direct". The "dns" member is left out entirely when no servers are given.
Json engineDocument(Json outbound, const std::vector<std::string>& dns, LocalInbounds inbounds) {
    Json config{{"log", Json{{"loglevel", "warning"}}},
                {"inbounds", inboundsFor(inbounds)},
                {"outbounds", Json::array({std::move(outbound), Json{{"tag", "direct"}, {"protocol", "freedom"}}})}};
    if (!dns.empty()) config["dns"] = Json{{"servers", dns}};
    return config;
}

// Takes 64 bits so that the check comes before any narrowing: 65537 is refused here, whereas cut
// to 16 bits it would pass as port 1.
bool validPort(std::int64_t port) { return port >= 1 && port <= 65535; }

// Translates the legacy model's transport and then its security into one stream block. The name of
// the settings member follows the network: "ws" goes with "wsSettings", "kcp" with "kcpSettings".
// A refusal is returned as text, which `fromLegacy` passes on.
Expected<Json, std::string> streamSettings(const XConfigurationModel& model, std::vector<std::string>& notes) {
    Json stream{{"network", std::string(model.network.rawValue())}};
    switch (model.network.value()) {
    case XNetwork::tcp:
        // A TCP header other than none disguises the stream and the server expects it, so it is
        // refused and not silently dropped.
        if (model.tcp.header.type != XHeaderType::none) {
            return unexpected("the proxy engine does not carry the TCP header \"" +
                              std::string(model.tcp.header.type.rawValue()) + "\"");
        }
        stream["tcpSettings"] = Json{{"header", Json{{"type", "none"}}}};
        break;
    case XNetwork::kcp:
        stream["kcpSettings"] = Json{{"mtu", model.kcp.mtu},
                                     {"tti", model.kcp.tti},
                                     {"uplinkCapacity", model.kcp.uplinkCapacity},
                                     {"downlinkCapacity", model.kcp.downlinkCapacity},
                                     {"congestion", model.kcp.congestion},
                                     {"readBufferSize", model.kcp.readBufferSize},
                                     {"writeBufferSize", model.kcp.writeBufferSize},
                                     {"header", Json{{"type", std::string(model.kcp.header.type.rawValue())}}}};
        // The seed has to match on both ends; when the model has none, the member is left out and
        // not sent as an empty text.
        if (!model.kcp.seed.empty()) stream["kcpSettings"]["seed"] = model.kcp.seed;
        break;
    case XNetwork::ws:
        stream["wsSettings"] = Json{{"path", model.ws.path}, {"headers", model.ws.headers}};
        break;
    case XNetwork::http:
        stream["httpSettings"] = Json{{"host", model.http.host}, {"path", model.http.path}};
        break;
    case XNetwork::quic: {
        const XEncryption security = model.quic.XSecurity;
        // Only these three are passed on. Anything else is refused, because replacing it with
        // another cipher would leave the two ends unable to understand each other.
        if (security != XEncryption::none && security != XEncryption::aes_128_gcm &&
            security != XEncryption::chacha20_poly1305) {
            return unexpected("the proxy engine does not carry the QUIC encryption \"" +
                              std::string(security.rawValue()) + "\"");
        }
        stream["quicSettings"] = Json{{"security", std::string(security.rawValue())},
                                      {"key", model.quic.key},
                                      {"header", Json{{"type", std::string(model.quic.header.type.rawValue())}}}};
        break;
    }
    case XNetwork::grpc:
        return unexpected(std::string("the proxy engine does not carry the gRPC transport"));
    }

    switch (model.security.value()) {
    case XSecurity::none:
        stream["security"] = "none";
        break;
    case XSecurity::reality:
        return unexpected(std::string("the proxy engine does not carry REALITY security"));
    case XSecurity::tls: {
        // TLS may be chosen without a settings block; the defaults of the TLS type then apply.
        const StreamSettings::TLS tls = model.tls.value_or(StreamSettings::TLS{});
        Json alpn = Json::array();
        for (const ALPN value : tls.alpn) alpn.push_back(std::string(value.rawValue()));
        Json settings{{"allowInsecure", tls.allowInsecure}, {"alpn", std::move(alpn)}};
        // An absent name leaves the choice to the engine, which an empty text would not clearly
        // do.
        if (!tls.serverName.empty()) settings["serverName"] = tls.serverName;
        stream["security"] = "tls";
        stream["tlsSettings"] = std::move(settings);
        notes.push_back("TLS fingerprint \"" + std::string(tls.fingerprint.rawValue()) +
                        "\" not carried: the engine sends its own client hello");
        break;
    }
    }
    return stream;
}

}  // namespace

// Converts the decoded model, checking the server's port, address and users before anything is
// built. `result` is created ahead of the stream settings because `streamSettings` writes its
// notes straight into it; on a refusal those notes are discarded with it.
Result EngineConfiguration::fromLegacy(ByteView xrayConfig, const std::vector<std::string>& dns, LocalInbounds inbounds) {
    const auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(xrayConfig.data()), xrayConfig.size()));
    if (!parsed) return refuse("the tunnel configuration is not JSON");
    auto model = XConfigurationModel::decode(*parsed);
    if (!model) return refuse("the tunnel configuration does not read: " + model.error().description());
    if (!validPort(model->vmess.port)) return refuse("the VMess server's port " + std::to_string(model->vmess.port) + " is out of range");
    if (model->vmess.address.empty()) return refuse("the VMess server has no address");
    if (model->vmess.users.empty()) return refuse("the VMess server has no user");

    EngineConfiguration result;
    auto stream = streamSettings(*model, result.notes);
    if (!stream) return refuse(stream.error());
    Json users = Json::array();
    for (const VMess::User& user : model->vmess.users) {
        users.push_back(Json{{"id", user.id}, {"alterId", user.alterId}, {"security", std::string(user.security.rawValue())}});
    }
    Json outbound{{"tag", "proxy"},
                  {"protocol", "vmess"},
                  {"settings", Json{{"vnext", Json::array({Json{{"address", model->vmess.address},
                                                                {"port", model->vmess.port},
                                                                {"users", std::move(users)}}})}}},
                  {"streamSettings", std::move(*stream)}};
    result.document = engineDocument(std::move(outbound), dns, inbounds);
    result.endpoint = model->vmess.address + ":" + std::to_string(model->vmess.port);
    return result;
}

// Reads the SDK file without a typed model, so each value's kind is tested before use: a wrong
// kind would otherwise throw from the JSON library. Lookups default to null, which lets one type
// test cover both a missing and a malformed member. The node is asked about TLS only after the
// file's address, users and transport have been accepted, so an unusable file causes no detection.
Result EngineConfiguration::fromSdkFile(ByteView sdkXrayFile, LocalInbounds inbounds, const NodeSecurityDetector& detectSecurity) {
    const auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(sdkXrayFile.data()), sdkXrayFile.size()));
    if (!parsed || !parsed->is_object()) return refuse("the SDK model file is not a JSON object");
    const Json& file = *parsed;
    if (file.value("kind", Json()) != "model" || !file.contains("model") || !file["model"].is_object()) {
        return refuse("the SDK model file holds no model");
    }
    const Json& model = file["model"];
    const Json outbound = model.value("outbound", Json());
    // `value()` throws when called on anything but an object, hence the test of `outbound` first;
    // a null result is then refused below.
    const Json settings = outbound.is_object() ? outbound.value("settings", Json()) : Json();
    // value(), not the const operator[]: a missing key there is undefined behaviour, not null.
    const Json protocolName = outbound.is_object() ? outbound.value("protocol", Json()) : Json();
    if (!settings.is_object() || !protocolName.is_string()) return refuse("the SDK model names no outbound");
    const std::string protocol = protocolName;
    if (protocol != "vmess" && protocol != "vless") return refuse("the proxy engine does not carry the protocol \"" + protocol + "\"");
    // The order of these tests matters: `settings["users"]` is evaluated only once `value()` has
    // shown that the member exists and is an array.
    if (!settings.value("address", Json()).is_string() || !settings.value("port", Json()).is_number_integer() ||
        !settings.value("users", Json()).is_array() || settings["users"].empty()) {
        return refuse("the SDK model's outbound lacks its address, port or user");
    }
    const std::string address = settings["address"];
    const std::int64_t port = settings["port"];
    if (address.empty() || !validPort(port)) return refuse("the SDK model's node address or port is unusable");

    Json users = Json::array();
    for (const Json& user : settings["users"]) {
        if (!user.is_object() || !user.value("id", Json()).is_string()) return refuse("an SDK model user has no id");
        if (protocol == "vmess") {
            // A user without a security gets "auto", and one without an alterId gets 0. Only a
            // security that is present but not a string is refused.
            const Json security = user.value("security", Json("auto"));
            if (!security.is_string()) return refuse("an SDK model user has an unusable security");
            users.push_back(Json{{"id", user["id"]}, {"alterId", user.value("alterId", Json(0))}, {"security", security}});
        } else {
            // A missing encryption counts as "none". Any other value is refused, including one
            // that is not a string; `dump()` can print either kind in the message.
            const Json encryption = user.value("encryption", Json("none"));
            if (encryption != "none") return refuse("the proxy engine does not carry the VLESS encryption " + encryption.dump());
            users.push_back(Json{{"id", user["id"]}, {"encryption", "none"}, {"level", user.value("level", Json(0))}});
        }
    }

    const Json transport = model.value("transport", Json::object());
    // A missing transport block means "tcp". A block that is present but not an object yields
    // null, which matches neither name: "transport": 5 is refused with a message ending in null.
    const Json network = transport.is_object() ? transport.value("network", Json("tcp")) : Json();
    if (network != "tcp" && network != "ws") {
        return refuse("the proxy engine does not carry the transport " + (network.is_string() ? network.get<std::string>() : network.dump()));
    }
    Json stream{{"network", network}};

    EngineConfiguration result;
    const Json securityBlock = model.value("security", Json::object());
    // Works like the transport: no block, or a block without a name, means "none", while a block
    // of the wrong kind becomes null and falls through to the last refusal below.
    const Json securityName = securityBlock.is_object() ? securityBlock.value("security", Json("none")) : Json();
    const Json securitySettings = securityBlock.is_object() ? securityBlock.value("settings", Json::object()) : Json();
    // The file gives the same block to a plaintext inbound and to one behind TLS: the node itself
    // says which it is.
    bool useTls = false;
    if (securityName == "autodetect") {
        // The port passed `validPort` above, so the cast to 16 bits keeps its value.
        NodeSecurityQuestion question{address, static_cast<std::uint16_t>(port), address, {}};
        if (securitySettings.is_object()) {
            if (const Json name = securitySettings.value("serverName", Json()); name.is_string() && !name.empty()) {
                question.serverName = name;
            }
            if (const Json alpn = securitySettings.value("alpn", Json()); alpn.is_array()) {
                for (const Json& protocolName : alpn) {
                    if (protocolName.is_string()) question.alpn.push_back(protocolName);
                }
            }
        }
        auto detected = detectSecurity(question);
        // A detection that fails refuses the node; it is not taken as an answer of "no TLS", which
        // would send traffic unprotected on a mere network error.
        if (!detected) return refuse(detected.error());
        // VLESS has no encryption of its own: without TLS its traffic would cross in the clear.
        if (protocol == "vless" && !detected->tls) {
            return refuse("the VLESS node does not speak TLS, and VLESS does not protect its traffic itself: " + detected->reason);
        }
        useTls = detected->tls;
        // Keeps the decision and its reason with the result, since the file alone does not show
        // which way it went.
        result.notes.push_back(std::string("transport security \"autodetect\" decided: ") + (useTls ? "TLS" : "none") + ", as " +
                               detected->reason);
    } else if (securityName == "tls") {
        useTls = true;
    } else if (securityName == "reality") {
        return refuse("the proxy engine does not carry REALITY security");
    } else if (securityName != "none") {
        return refuse("the proxy engine does not carry the security " + securityName.dump());
    }
    if (useTls) {
        // Fixed to false whatever the file says, so the engine checks the node's certificate.
        Json tls{{"allowInsecure", false}};
        if (securitySettings.is_object()) {
            if (securitySettings.value("serverName", Json()).is_string()) tls["serverName"] = securitySettings["serverName"];
            if (securitySettings.value("alpn", Json()).is_array()) tls["alpn"] = securitySettings["alpn"];
            // The engine's WebSocket handshake is HTTP/1.1: a node that chose h2 would answer it
            // with frames it cannot read.
            if (network == "ws" && tls.contains("alpn") && tls["alpn"] != Json::array({"http/1.1"})) {
                tls["alpn"] = Json::array({"http/1.1"});
                result.notes.push_back("ALPN on the WebSocket transport: http/1.1 only, the engine's WebSocket handshake is HTTP/1.1");
            }
            if (securitySettings.value("fingerprint", Json()).is_string()) {
                result.notes.push_back("TLS fingerprint \"" + securitySettings["fingerprint"].get<std::string>() +
                                       "\" not carried: the engine sends its own client hello");
            }
        }
        stream["security"] = "tls";
        stream["tlsSettings"] = std::move(tls);
    } else {
        stream["security"] = "none";
    }

    Json out{{"tag", "proxy"},
             {"protocol", protocol},
             {"settings", Json{{"vnext", Json::array({Json{{"address", address}, {"port", port}, {"users", std::move(users)}}})}}},
             {"streamSettings", std::move(stream)}};
    // The empty list means that a document made from an SDK file has no "dns" member.
    result.document = engineDocument(std::move(out), {}, inbounds);
    result.endpoint = address + ":" + std::to_string(port);
    return result;
}

}  // namespace norv
