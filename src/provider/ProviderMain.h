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

// The process's exit status: 0 after a stop, 1 for a refused peer or a missing socket.
int run(PacketTunnelProvider::Engine engine);

}  // namespace norv::ProviderMain
