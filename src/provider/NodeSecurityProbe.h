// Whether a node protects its inbound with TLS, asked of the node itself when a tunnel starts: a
// connection to its endpoint offers a TLS client hello with the server name and ALPN the engine
// would send.
//
// A TLS answer (a handshake or an alert record) means TLS, and the node's certificate must then
// verify for the server name against the system's roots, OpenSSL's default paths, so that the
// standard SSL_CERT_FILE and SSL_CERT_DIR hold here as they do for the engine. Any other answer,
// a close or a reset means the node speaks its own protocol in the clear; so does silence, for a
// plaintext VMess inbound waits for a request it can authenticate and answers a stranger nothing,
// while a TLS server answers a client hello at once. A node that cannot be reached answers
// neither way, and the probe fails with why.
//
// Every wait is bounded by the limits below; nothing is kept between probes.
// Threading: any thread; the caller is blocked for at most the sum of the limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Expected.h"

namespace norv {

struct NodeSecurityQuestion {
    std::string host;
    std::uint16_t port = 0;
    // The name the certificate must hold; a host name goes out as SNI, an IP address does not.
    std::string serverName;
    std::vector<std::string> alpn;
};

struct NodeSecurityAnswer {
    bool tls = false;
    // What the node did, for the log.
    std::string reason;
};

using NodeSecurityDetector = std::function<Expected<NodeSecurityAnswer, std::string>(const NodeSecurityQuestion&)>;

class NodeSecurityProbe {
public:
    static constexpr std::chrono::milliseconds resolveLimit{3000};
    static constexpr std::chrono::milliseconds connectLimit{3000};
    // From the client hello to the node's first bytes: well above a TLS server's round trip,
    // and what a plaintext node's start waits longer.
    static constexpr std::chrono::milliseconds answerLimit{2000};
    // From the node's first TLS bytes to the end of the handshake.
    static constexpr std::chrono::milliseconds handshakeLimit{3000};

    struct Limits {
        std::chrono::milliseconds resolve = resolveLimit;
        std::chrono::milliseconds connect = connectLimit;
        std::chrono::milliseconds answer = answerLimit;
        std::chrono::milliseconds handshake = handshakeLimit;
    };

    static Expected<NodeSecurityAnswer, std::string> detect(const NodeSecurityQuestion& question);
    static Expected<NodeSecurityAnswer, std::string> detect(const NodeSecurityQuestion& question, Limits limits);
};

}  // namespace norv
