// The proxy engine's own configuration, made from what the application hands the provider: the
// legacy engine's tunnel configuration model ("xrayConfig" with "dns") or the SDK engine's model
// file ("sdkXrayFile"). The engine gets a SOCKS5 and an HTTP inbound on 127.0.0.1 and one
// outbound to the node.
//
// Every value comes from outside and is written with the JSON encoder, never pasted into text.
// A setting the engine cannot carry (REALITY, the gRPC transport, a TCP header other than none,
// ...) ends the translation with a text that names it: the tunnel is never started weaker than
// it was asked for. The TLS fingerprint is the one exception: the engine speaks its own TLS
// client hello, which changes how the handshake looks, not what protects the traffic, so the
// translation carries TLS and reports the fingerprint it could not honour in `notes`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"
#include "provider/NodeSecurityProbe.h"

namespace norv {

struct LocalInbounds {
    std::uint16_t socksPort = 0;
    std::uint16_t httpPort = 0;
};

struct EngineConfiguration {
    nlohmann::json document;
    // The node the outbound goes to, as "host:port".
    std::string endpoint;
    // What the engine carries differently from the request, for the log.
    std::vector<std::string> notes;

    // From the legacy engine's model JSON and its DNS servers.
    static Expected<EngineConfiguration, std::string> fromLegacy(ByteView xrayConfig, const std::vector<std::string>& dns,
                                                                 LocalInbounds inbounds);
    // From the SDK engine's model file. Its security "autodetect" is decided by asking the node
    // through `detectSecurity`, once the file is known to be one the engine carries.
    static Expected<EngineConfiguration, std::string> fromSdkFile(ByteView sdkXrayFile, LocalInbounds inbounds,
                                                                  const NodeSecurityDetector& detectSecurity);
};

}  // namespace norv
