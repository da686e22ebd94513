// XPC: connections to named services and the listener of this process when it is one.
//
// Threading: may be called from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/XpcConnection.h"
#include "platform/XpcListener.h"

namespace norv {

class Xpc {
public:
    virtual ~Xpc() = default;
    // A connection to the service of that name in this program's bundle; nothing is sent and
    // nothing started until it is resumed.
    virtual std::shared_ptr<XpcConnection> connectionToService(std::string_view serviceName) = 0;
    // The listener of this process, as the service it was started as.
    virtual std::shared_ptr<XpcListener> serviceListener() = 0;
};

}  // namespace norv
