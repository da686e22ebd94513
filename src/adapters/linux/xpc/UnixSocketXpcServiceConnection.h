// The service's end of an XPC connection over a Unix-domain socket. The process that made the
// socket must pass the caller check against the requirement set by the listener's delegate
// before anything is heard; the service then sends it a fresh challenge
// (UnixSocketXpcChallenge). The caller is the process that sent the message being served, as
// the kernel names it for that message's bytes; every message is heard only when the caller
// check admits its sender too and it carries the challenge. A message that is not admitted gets
// no answer: the socket is closed, and the connection fails. Before the first message the
// process identifier is that of the process that made the socket (SO_PEERCRED).
//
// `serve` runs the connection on the calling thread, the connection's serial queue: messages
// reach the exported object one at a time, in order, until the caller goes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/linux/system/FileDescriptor.h"
#include "adapters/linux/xpc/UnixSocketXpcCallerCheck.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "platform/XpcConnection.h"

namespace norv {

class UnixSocketXpcServiceConnection final : public XpcConnection {
public:
    UnixSocketXpcServiceConnection(FileDescriptor socket, const UnixSocketXpcCallerCheck& callerCheck);

    ProcessIdentifier processIdentifier() const override { return caller_.load(); }
    void setCodeSigningRequirement(std::string requirement) override;
    void setExportedInterface(XpcInterface interface) override;
    void setExportedObject(std::shared_ptr<XpcExportedObject> object) override;
    // The service never calls its caller back: there is no remote object.
    void setRemoteObjectInterface(XpcInterface) override {}
    std::shared_ptr<XpcRemoteObject> remoteObjectProxyWithErrorHandler(ErrorHandler) override { return nullptr; }
    void resume() override;
    void invalidate() override;

    // Returns once the caller has gone, was refused or broke the protocol; the socket is then closed.
    void serve();

    struct Socket;

private:
    void serveAdmitted(UnixSocketXpcSenderReader& reader, const std::string& challenge,
                       const std::optional<std::string>& requirement, const XpcInterface& interface,
                       const std::shared_ptr<XpcExportedObject>& object);

    std::shared_ptr<Socket> socket_;  // shared with replies that outlive a message
    const UnixSocketXpcCallerCheck& callerCheck_;
    std::atomic<ProcessIdentifier> caller_{0};

    std::mutex mutex_;
    std::optional<std::string> requirement_;
    std::optional<XpcInterface> exportedInterface_;
    std::shared_ptr<XpcExportedObject> exportedObject_;
    bool resumed_ = false;
};

}  // namespace norv
