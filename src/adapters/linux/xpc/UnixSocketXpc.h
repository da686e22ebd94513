// XPC over Unix-domain sockets. A client connects to a service named N by starting the
// executable of Contents/XPCServices/N.xpc inside its own bundle, with one end of a socket pair
// as descriptor 3 (named in the environment entry NORV_XPC_SERVICE_FD); the service's listener
// takes that descriptor as its one connection. Callers are checked by their user and by the
// signature of the bundle their executable lies in, through the code-signing services, and must
// answer with the challenge the service sends once it has admitted them.
#pragma once

#include <filesystem>

#include "platform/CodeSigning.h"
#include "platform/Xpc.h"

namespace norv {

class UnixSocketXpc final : public Xpc {
public:
    // `ownBundle` is this program's bundle, where the services it connects to live.
    UnixSocketXpc(std::filesystem::path ownBundle, CodeSigning& codeSigning)
        : ownBundle_(std::move(ownBundle)), codeSigning_(codeSigning) {}

    // The executable of the service of that name inside `bundle`.
    static std::filesystem::path serviceExecutable(const std::filesystem::path& bundle, std::string_view serviceName);

    std::shared_ptr<XpcConnection> connectionToService(std::string_view serviceName) override;
    // Takes the descriptor the client handed down (once; the environment entry is removed, so
    // that programs this service starts do not take it for theirs).
    std::shared_ptr<XpcListener> serviceListener() override;

private:
    std::filesystem::path ownBundle_;
    CodeSigning& codeSigning_;
};

}  // namespace norv
