// Proves the path through the tunnel: one request through the engine's own HTTP inbound to a
// destination beyond the node, answered by that destination. An answer of the engine itself (it
// answers 503 when it cannot reach the node) is no proof, nor is silence.
//
// Threading: `probe` from the provider's queue, one probe at a time; `done` runs once, on a
// thread of the probe's choosing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Expected.h"
#include "platform/MainQueue.h"

namespace norv {

class NodeProbe {
public:
    // Nothing on success; otherwise why the path failed, for the record and the log.
    using Done = std::function<void(Expected<void, std::string>)>;

    virtual ~NodeProbe() = default;
    virtual void probe(std::uint16_t httpInbound, Seconds timeout, Done done) = 0;
};

}  // namespace norv
