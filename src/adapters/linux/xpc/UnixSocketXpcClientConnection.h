// The client's end of an XPC connection over a Unix-domain socket. Resuming starts the service
// (by default: its executable, with the other end of a socket pair as descriptor 3), the way
// the system starts a service on demand; the service process serves this one connection and
// ends with it. Messages go out once the service has sent its challenge, each carrying it.
//
// Every message answers once: with its reply, or through the remote object's error handler
// when the service goes away first (interrupted), cannot be started or the connection was
// invalidated (invalid). Replies and errors run on the connection's reader thread, or on a
// thread of their own when there is none.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "foundation/Expected.h"
#include "platform/XpcConnection.h"

namespace norv {

class UnixSocketXpcClientConnection final : public XpcConnection {
public:
    struct Service {
        int socket = -1;  // owned by the connection from here on
        pid_t process = 0;  // reaped when the connection ends; 0 for none
    };
    // Starts the service and gives its socket, or the error number when it cannot.
    using ServiceStarter = std::function<Expected<Service, int>()>;

    static ServiceStarter spawning(std::filesystem::path serviceExecutable);

    UnixSocketXpcClientConnection(std::string serviceName, ServiceStarter starter);
    ~UnixSocketXpcClientConnection() override;

    ProcessIdentifier processIdentifier() const override;
    void setCodeSigningRequirement(std::string requirement) override;
    void setExportedInterface(XpcInterface interface) override;
    void setExportedObject(std::shared_ptr<XpcExportedObject> object) override;
    void setRemoteObjectInterface(XpcInterface interface) override;
    std::shared_ptr<XpcRemoteObject> remoteObjectProxyWithErrorHandler(ErrorHandler handler) override;
    void resume() override;
    void invalidate() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace norv
