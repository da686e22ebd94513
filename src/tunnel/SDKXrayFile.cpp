/*
 * Builds the SDK's model file, a JSON document with one outbound, from a V2RAY credential. The
 * shared handshake reader supplies the node's address and data; the inbounds listed there are
 * filtered down to candidates, one of them is chosen, and the document is filled from it and the
 * user's identifier. An inbound that cannot be used is skipped without an error, and the build
 * fails only when none is left.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Json.h"
#include "tunnel/SDKFiles.h"
#include "tunnel/SDKHandshake.h"

namespace norv::SDKFiles {

namespace {

constexpr std::string_view nodeType = "V2RAY";

constexpr std::string_view uidKey = "uid";
constexpr std::string_view uuidKey = "uuid";
constexpr std::string_view metadataKey = "metadata";
constexpr std::string_view portKey = "port";
constexpr std::string_view proxyProtocolKey = "proxy_protocol";
constexpr std::string_view transportProtocolKey = "transport_protocol";
constexpr std::string_view transportSecurityKey = "transport_security";

constexpr std::string_view noUsableInbound = "the V2RAY node offers no inbound the Xray tunnel speaks";

constexpr std::int64_t vlessProxyProtocol = 1;
constexpr std::int64_t vmessProxyProtocol = 2;
constexpr std::int64_t plaintextSecurity = 1;

constexpr std::string_view vlessProtocol = "vless";
constexpr std::string_view vmessProtocol = "vmess";
constexpr std::string_view documentKind = "model";
constexpr std::string_view autodetectSecurity = "autodetect";
constexpr std::string_view http2Alpn = "h2";
constexpr std::string_view http11Alpn = "http/1.1";
constexpr std::string_view chromeFingerprint = "chrome";
constexpr std::string_view vmessSecurity = "auto";
constexpr std::string_view vlessEncryption = "none";

// The network is a view of a string literal from the function below, so copies of a candidate may
// outlive the JSON they were read from.
struct Candidate {
    int port = 0;
    bool vless = false;
    std::string_view network;
    bool plaintext = false;
};

// The node data's own transport codes; other codes are transports the tunnel does not speak.
std::optional<std::string_view> network(std::int64_t transportCode) {
    switch (transportCode) {
        case 3: return "grpc";
        case 7: return "tcp";
        case 8: return "ws";
        default: return std::nullopt;
    }
}

// A non-empty "uid" in the credential wins. A missing, empty or non-text one falls back to the
// request's "uuid", and without a request there is none.
std::optional<std::string> userIdentifier(const nlohmann::json& credential, const nlohmann::json* request) {
    const nlohmann::json* uid = member(credential, uidKey);
    if (uid && uid->is_string() && !uid->get_ref<const std::string&>().empty()) return uid->get<std::string>();
    // The request's identifier is taken as it is, an empty one included.
    if (request == nullptr) return std::nullopt;
    if (const nlohmann::json* uuid = member(*request, uuidKey); uuid && uuid->is_string()) {
        return uuid->get<std::string>();
    }
    return std::nullopt;
}

std::optional<Candidate> candidate(const nlohmann::json& inbound) {
    std::optional<int> inboundPort = port(member(inbound, portKey));
    if (!inboundPort) return std::nullopt;
    std::optional<std::int64_t> proxyProtocol = integer(member(inbound, proxyProtocolKey));
    // An empty optional differs from both constants, so an absent or fractional code is refused
    // here as well.
    if (proxyProtocol != vlessProxyProtocol && proxyProtocol != vmessProxyProtocol) return std::nullopt;
    // Zero is no transport the switch knows, so a missing code is treated like an unsupported one.
    const std::int64_t transportCode = integer(member(inbound, transportProtocolKey)).value_or(0);
    std::optional<std::string_view> inboundNetwork = network(transportCode);
    if (!inboundNetwork) return std::nullopt;
    // Comparing an empty optional with a number gives false, so the plaintext flag is set only by
    // an explicit code 1.
    return Candidate{*inboundPort, proxyProtocol == vlessProxyProtocol, *inboundNetwork,
                     integer(member(inbound, transportSecurityKey)) == plaintextSecurity};
}

// Keeps the node's own order, which the choice in xray relies on. An element that is no object
// empties the whole result, whereas an object that is merely unusable is left out alone.
std::vector<Candidate> candidates(const nlohmann::json& nodeData) {
    const nlohmann::json* metadata = member(nodeData, metadataKey);
    if (metadata == nullptr || !metadata->is_array()) return {};
    for (const nlohmann::json& inbound : *metadata) {
        if (!inbound.is_object()) return {};
    }
    std::vector<Candidate> found;
    for (const nlohmann::json& inbound : *metadata) {
        // An inbound with port "8443", proxy code 2, transport 8 and security 1 becomes a
        // plaintext VMess candidate over "ws" and is kept. The same inbound with proxy code 1 is
        // VLESS and is dropped.
        std::optional<Candidate> usable = candidate(inbound);
        // VLESS carries no encryption of its own, so it is never used without transport security.
        if (usable && !(usable->vless && usable->plaintext)) found.push_back(*usable);
    }
    return found;
}

nlohmann::json document(const std::string& nodeAddress, const std::string& user, const Candidate& chosen) {
    // The two protocols describe a user with different fields, so the object is built to match the
    // outbound's protocol, which is picked by the same flag below.
    nlohmann::json userObject = chosen.vless
        ? nlohmann::json{{"id", user}, {"encryption", vlessEncryption}, {"level", 0}}
        : nlohmann::json{{"id", user}, {"alterId", 0}, {"security", vmessSecurity}};
    // The JSON library reads nested braces of key and value pairs as objects. The lists are
    // spelled with json::array so that "users" stays an array even with its single entry.
    return {
        {"kind", documentKind},
        {"model",
         {
             {"outbound",
              {
                  {"protocol", chosen.vless ? vlessProtocol : vmessProtocol},
                  {"settings",
                   {{"address", nodeAddress}, {"port", chosen.port}, {"users", nlohmann::json::array({userObject})}}},
              }},
             {"transport", {{"network", chosen.network}}},
             {"security",
              {
                  {"security", autodetectSecurity},
                  {"settings",
                   {{"serverName", nodeAddress},
                    {"alpn", nlohmann::json::array({http2Alpn, http11Alpn})},
                    {"fingerprint", chromeFingerprint}}},
              }},
         }},
    };
}

}  // namespace

Expected<File, Error> xray(const nlohmann::json& credential) {
    Expected<Handshake, Error> read = handshake(credential, nodeType);
    if (!read) return unexpected(std::move(read).error());

    std::optional<std::string> user = userIdentifier(credential, read->request);
    if (!user) return unexpected(Error::missing(std::string(uidKey)));

    const std::vector<Candidate> found = candidates(read->nodeData);
    // This check must come first, because the fallback below takes begin() and dereferences it.
    if (found.empty()) return unexpected(Error::unusable(std::string(noUsableInbound)));
    // The first VMess candidate wins, even behind a VLESS one: VLESS on 443 followed by VMess on
    // 8443 gives 8443. Only a list without VMess uses its first VLESS entry.
    auto chosen = std::find_if(found.begin(), found.end(), [](const Candidate& c) { return !c.vless; });
    if (chosen == found.end()) chosen = found.begin();

    // The serialized text is the file's entire content; the endpoint beside it repeats the address
    // and port written into the outbound.
    const std::string text = json::serialize(document(read->nodeAddress, *user, *chosen));
    return File{std::string(xrayPath), Bytes(text.begin(), text.end()),
                read->nodeAddress + ":" + std::to_string(chosen->port)};
}

}  // namespace norv::SDKFiles
