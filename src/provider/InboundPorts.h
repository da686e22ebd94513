// Which process holds a tunnel's local inbound ports. The engine listens with SO_REUSEPORT, so a
// second engine (another tunnel of this user) binds the same port without an error and the
// kernel spreads connections across both; and a foreign program may hold a port before the
// engine starts. A port is the tunnel's own only when every listener that 127.0.0.1 reaches on it
// is a socket in the engine's own descriptor table: the socket inodes of /proc/net/tcp and
// /proc/net/tcp6 against the links of /proc/<engine>/fd.
//
// Threading: none; every call reads the system afresh.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <sys/types.h>

#include "provider/EngineConfiguration.h"

namespace norv::InboundPorts {

enum class Ownership {
    // Nobody listens there yet.
    none,
    // The engine alone listens there.
    engine,
    // Another socket listens there, with or without the engine.
    other,
};

// Nothing listens on the port or is bound to it where 127.0.0.1 would reach it.
bool available(std::uint16_t port);
// Two ports the kernel chooses, free at the moment of asking; zeros when it cannot.
LocalInbounds fresh();
// Of all the ports together, from one reading of the tables (each reading walks the kernel's
// whole connection table): `other` when any port has a foreign listener, `engine` when the engine
// alone listens on every one, `none` otherwise.
Ownership ownership(pid_t engine, std::initializer_list<std::uint16_t> ports);

}  // namespace norv::InboundPorts
