// The entry of both provider programs: takes the socket the application's connection handed
// down, admits only the signed application at its other end, builds the Linux adapters and runs
// the provider until its tunnel has stopped.
#pragma once

#include "provider/PacketTunnelProvider.h"

namespace norv::ProviderMain {

// The proxy engine's program.
inline constexpr std::string_view enginePath = "/usr/bin/v2ray";
// The bundle identifier of the application that may start a tunnel.
inline constexpr std::string_view applicationIdentifier = "com.brenhold.norv";

// Replaces the deployment's probe destination, for tests and local runs.
inline constexpr std::string_view probeUrlVariable = "NORV_TUNNEL_PROBE_URL";

// The process's exit status: 0 after a stop (also one asked for by SIGTERM, SIGHUP or SIGINT), 1
// for a refused peer or a missing socket.
int run(PacketTunnelProvider::Engine engine);

}  // namespace norv::ProviderMain
