// What the packet-tunnel provider receives: the protocol settings of the tunnel configuration
// with its provider configuration, the configuration's own settings, and the start options.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"
#include "platform/NetworkExtension.h"
#include "tunnel/TunnelSpec.h"

namespace norv::ProviderConfiguration {

// Keys the connect road sets from the page's records.
inline constexpr std::string_view nodeAddressKey = "nodeAddress";
inline constexpr std::string_view serverNameKey = "serverName";
inline constexpr std::string_view failoverKey = "failover";
// Keys of the legacy engine.
inline constexpr std::string_view xrayConfigKey = "xrayConfig";
inline constexpr std::string_view dnsKey = "dns";
inline constexpr std::array<std::string_view, 2> dnsServers = {"1.1.1.1", "1.0.0.1"};

inline constexpr std::string_view localizedDescription = "dOZU tunnel";
inline constexpr std::string_view activationAttemptIdKey = "activationAttemptId";

// A new protocol for every start: the options merged with the engine's keys, whose values win.
// Fails only when the legacy engine's model has no JSON form (the encoder's error).
Expected<TunnelProviderProtocol, PlatformError> tunnelProtocol(const TunnelSpec& tunnelSpec,
                                                               ProviderConfigurationDictionary options);

// The JSON bytes of a document, compact, as the system's encoder writes them; a number that is
// not finite has no JSON form and fails as it does there.
Expected<Bytes, PlatformError> encode(const nlohmann::json& document);

// Writes the protocol and the configuration's own settings (described, enabled, not on demand,
// no on-demand rules) onto a loaded configuration.
void apply(TunnelProviderManager& configuration, TunnelProviderProtocol protocol);

// A fresh random activation identifier for every start.
VPNStartOptions startOptions();

}  // namespace norv::ProviderConfiguration
