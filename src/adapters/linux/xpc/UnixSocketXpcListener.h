// The listener of a service started by its client over a socket pair: its one connection is
// the socket the client handed down. Resuming serves that connection and returns when it ends.
#pragma once

#include <optional>

#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"
#include "platform/XpcListener.h"

namespace norv {

class UnixSocketXpcListener final : public XpcListener {
public:
    // Without a socket (started by hand rather than by a client) there is nothing to serve.
    UnixSocketXpcListener(FileDescriptor socket, UnixSocketXpcCallerCheck callerCheck)
        : socket_(std::move(socket)), callerCheck_(std::move(callerCheck)) {}

    void setDelegate(std::weak_ptr<XpcListenerDelegate> delegate) override { delegate_ = std::move(delegate); }
    void resume() override;

private:
    FileDescriptor socket_;
    UnixSocketXpcCallerCheck callerCheck_;
    std::weak_ptr<XpcListenerDelegate> delegate_;
};

}  // namespace norv
