// The listener of an XPC service: hands each incoming connection to its delegate, which
// configures it and answers whether to accept it.
//
// Threading: the delegate is called on the listener's thread, one connection at a time.
#pragma once

#include <memory>

#include "platform/XpcConnection.h"

namespace norv {

class XpcListener;

class XpcListenerDelegate {
public:
    virtual ~XpcListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(XpcListener& listener, std::shared_ptr<XpcConnection> connection) = 0;
};

class XpcListener {
public:
    virtual ~XpcListener() = default;
    // Held weakly: the caller keeps the delegate alive.
    virtual void setDelegate(std::weak_ptr<XpcListenerDelegate> delegate) = 0;
    // Hands the calling thread to the service loop. It returns only once the service has no
    // connection left to serve, and the process then ends.
    virtual void resume() = 0;
};

}  // namespace norv
