/*
 * Wraps the socket in a service connection, which the delegate may set up and accept, then serves
 * it on the calling thread; the connection ends closed either way.
 */
#include "adapters/linux/xpc/UnixSocketXpcListener.h"

#include <memory>

#include "adapters/linux/xpc/UnixSocketXpcServiceConnection.h"

namespace norv {

void UnixSocketXpcListener::resume() {
    if (!socket_.valid()) return;
    auto connection = std::make_shared<UnixSocketXpcServiceConnection>(std::move(socket_), callerCheck_);
    const auto delegate = delegate_.lock();
    if (delegate && delegate->shouldAcceptNewConnection(*this, connection)) connection->serve();
    connection->invalidate();
}

}  // namespace norv
