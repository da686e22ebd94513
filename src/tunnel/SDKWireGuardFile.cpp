/*
 * Builds a WireGuard configuration from a credential and wraps it in the encoded file that the
 * store can write. The shared handshake reader supplies the node's address, its decoded data and
 * the optional request; helpers here then pick the private key, the client's address and the peer.
 * Whatever they cannot use comes back as an empty optional, which the builder turns into an error.
 * The text is composed only after the keys and both addresses have passed their checks, because
 * the composing step checks nothing itself.
 */
#include <optional>
#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "tunnel/SDKFiles.h"
#include "tunnel/SDKHandshake.h"
#include "tunnel/WireGuardFile.h"

namespace norv::SDKFiles {

namespace {

constexpr std::string_view nodeType = "WIREGUARD";

constexpr std::string_view privateKeyKey = "private_key";
constexpr std::string_view addrsKey = "addrs";
constexpr std::string_view metadataKey = "metadata";
constexpr std::string_view portKey = "port";
constexpr std::string_view publicKeyKey = "public_key";

constexpr std::string_view noAddressPortOrKey = "WireGuard handshake data has no address, port or public key";
constexpr std::string_view badAddressCharacters = "WireGuard address or host has characters an address cannot have";

// WireGuard keys are 32 raw bytes; the length is measured after decoding, not on the base64 text.
constexpr std::size_t keyLength = 32;

constexpr std::string_view interfaceLine = "[Interface]";
constexpr std::string_view privateKeyPrefix = "PrivateKey = ";
constexpr std::string_view addressPrefix = "Address = ";
constexpr std::string_view hostPrefixLength = "/32";
constexpr std::string_view listenPortPrefix = "ListenPort = ";
constexpr std::string_view dnsPrefix = "DNS = ";
constexpr std::string_view dnsSeparator = ", ";
constexpr std::string_view peerLine = "[Peer]";
constexpr std::string_view publicKeyPrefix = "PublicKey = ";
constexpr std::string_view allowedIPsLine = "AllowedIPs = 0.0.0.0/0";
constexpr std::string_view endpointPrefix = "Endpoint = ";
constexpr std::string_view keepalivePrefix = "PersistentKeepalive = ";

bool isKey(std::string_view text) {
    std::optional<Bytes> decoded = Base64::decode(text);
    return decoded && decoded->size() == keyLength;
}

// Borrows the string inside the JSON value, so the pointer must not outlive the credential or node
// data it came from. Null stands for both an absent value and one that is no text.
const std::string* text(const nlohmann::json* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The request's key wins over the credential's own. Only an absent, non-text or empty one falls
// back; a request key that is present but malformed ends in none, even if the credential holds a
// good one. The key is returned in its base64 spelling, as the configuration needs it.
std::optional<std::string> privateKey(const nlohmann::json& credential, const nlohmann::json* request) {
    const std::string* key = request ? text(member(*request, privateKeyKey)) : nullptr;
    if (key == nullptr || key->empty()) key = text(member(credential, privateKeyKey));
    if (key == nullptr || !isKey(*key)) return std::nullopt;
    return *key;
}

// The client's address without its prefix length: the first piece between slashes.
std::optional<std::string> interfaceAddress(const nlohmann::json& nodeData) {
    const nlohmann::json* addrs = member(nodeData, addrsKey);
    if (addrs == nullptr || !addrs->is_array() || addrs->empty()) return std::nullopt;
    // One element that is no text refuses the whole list, although only the first element is used.
    for (const nlohmann::json& element : *addrs) {
        if (!element.is_string()) return std::nullopt;
    }
    std::string_view first = addrs->front().get_ref<const std::string&>();
    while (!first.empty()) {
        const std::size_t slash = first.find('/');
        // For "X/24" the slash is at 1 and the result is "X"; without a slash, find gives npos and
        // substr keeps the whole text. A slash at 0 is dropped and the search repeats, so "/X/24"
        // also gives "X", and a text of slashes alone gives none.
        if (slash != 0) return std::string(first.substr(0, slash));
        first.remove_prefix(1);
    }
    return std::nullopt;
}

struct Peer {
    int port = 0;
    std::string publicKey;
};

// Takes the first inbound and no other: if its port or key is unusable, later ones are not tried.
// An element that is no object refuses the list wherever it stands.
std::optional<Peer> peer(const nlohmann::json& nodeData) {
    const nlohmann::json* metadata = member(nodeData, metadataKey);
    if (metadata == nullptr || !metadata->is_array() || metadata->empty()) return std::nullopt;
    for (const nlohmann::json& inbound : *metadata) {
        if (!inbound.is_object()) return std::nullopt;
    }
    const nlohmann::json& first = metadata->front();
    std::optional<int> inboundPort = port(member(first, portKey));
    const std::string* publicKey = text(member(first, publicKeyKey));
    if (!inboundPort || publicKey == nullptr || !isKey(*publicKey)) return std::nullopt;
    return Peer{*inboundPort, *publicKey};
}

// Only these characters may reach the configuration text, so that no address can start a line
// or a setting of its own there.
bool isAddress(std::string_view address) {
    if (address.empty()) return false;
    for (char c : address) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != ':' && c != '-') return false;
    }
    return true;
}

// The separator goes only between pieces, so one piece comes back unchanged and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

// Expects an address without a prefix length, since it appends its own: "X/24" in the node data
// ends up as "X/32" here. The empty string among the lines becomes the blank line between the two
// sections.
std::string configuration(const std::string& privateKey, const std::string& address, const Peer& peer,
                          const std::string& nodeAddress, const std::vector<std::string>& dns,
                          std::uint16_t keepalive) {
    const std::string portText = std::to_string(peer.port);
    const std::vector<std::string> lines = {
        std::string(interfaceLine),
        std::string(privateKeyPrefix) + privateKey,
        std::string(addressPrefix) + address + std::string(hostPrefixLength),
        std::string(listenPortPrefix) + portText,
        std::string(dnsPrefix) + joined(dns, dnsSeparator),
        "",
        std::string(peerLine),
        std::string(publicKeyPrefix) + peer.publicKey,
        std::string(allowedIPsLine),
        std::string(endpointPrefix) + nodeAddress + ":" + portText,
        std::string(keepalivePrefix) + std::to_string(keepalive),
    };
    // The WireGuard tools' format: lines joined by a line feed, none after the last.
    return joined(lines, "\n");
}

}  // namespace

Expected<File, std::variant<Error, PlatformError>> wireGuard(const nlohmann::json& credential, std::string_view name,
                                                             const std::vector<std::string>& dns,
                                                             std::uint16_t keepalive, Date now) {
    Expected<Handshake, Error> read = handshake(credential, nodeType);
    if (!read) return unexpected(std::move(read).error());

    // The key is settled before the node data is looked at, so a credential with faults in both
    // reports the missing key.
    std::optional<std::string> key = privateKey(credential, read->request);
    if (!key) return unexpected(Error::missing(std::string(privateKeyKey)));
    std::optional<std::string> address = interfaceAddress(read->nodeData);
    // The peer is read only once there is an address, so a single test below covers a failure of
    // either.
    std::optional<Peer> node = address ? peer(read->nodeData) : std::nullopt;
    if (!node) return unexpected(Error::unusable(std::string(noAddressPortOrKey)));
    // This has to stay ahead of the call to configuration, which copies both texts into lines as
    // they are.
    if (!isAddress(read->nodeAddress) || !isAddress(*address)) {
        return unexpected(Error::unusable(std::string(badAddressCharacters)));
    }

    WireGuardFile file{std::string(name), configuration(*key, *address, *node, read->nodeAddress, dns, keepalive), now,
                       now};
    Expected<std::string, PlatformError> encoded = file.encoded();
    if (!encoded) return unexpected(std::move(encoded).error());
    // The endpoint is put together from the same address and port as the configuration's Endpoint
    // line, so the two must change together.
    return File{std::string(wireGuardPath), Bytes(encoded->begin(), encoded->end()),
                read->nodeAddress + ":" + std::to_string(node->port)};
}

}  // namespace norv::SDKFiles
