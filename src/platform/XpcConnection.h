// One XPC connection, seen from either end.
//
// Client side: set the remote object interface, resume, get the remote object with an error
// handler and send messages through it; each message answers exactly once, with its reply or
// through the error handler, on a thread of the connection's choosing. Invalidating the
// connection fails the messages still waiting.
//
// Service side (a connection the listener hands its delegate): set the caller requirement, the
// exported interface and object, then resume. Messages reach the exported object one at a time
// on the connection's own serial queue, and only from a caller that meets the requirement; a
// caller that does not is never heard and sees its connection fail.
//
// Threading: the setters and `resume` are called before messages flow; `invalidate` and the
// remote object may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/PlatformError.h"
#include "platform/XpcInterface.h"

namespace norv {

using ProcessIdentifier = std::int32_t;

// The one answer of a message: none or a text. Called once, from any thread.
using XpcReply = std::function<void(std::optional<std::string> reply)>;

// The object a service exports on a connection.
class XpcExportedObject {
public:
    virtual ~XpcExportedObject() = default;
    // Runs on the connection's serial queue; `reply` may be kept and called later, once.
    virtual void invoke(std::string_view selector, std::string argument, XpcReply reply) = 0;
};

// The client's stand-in for the service's exported object.
class XpcRemoteObject {
public:
    virtual ~XpcRemoteObject() = default;
    virtual bool conformsToProtocol(std::string_view protocolName) const = 0;
    // Sends a message of the remote interface; exactly one of `reply` and the error handler the
    // object was obtained with runs for it.
    virtual void invoke(std::string_view selector, std::string argument, XpcReply reply) = 0;
};

class XpcConnection {
public:
    using ErrorHandler = std::function<void(const PlatformError& error)>;

    virtual ~XpcConnection() = default;

    // The process at the other end: the caller, for a service's connection.
    virtual ProcessIdentifier processIdentifier() const = 0;

    // Service side.
    virtual void setCodeSigningRequirement(std::string requirement) = 0;
    virtual void setExportedInterface(XpcInterface interface) = 0;
    virtual void setExportedObject(std::shared_ptr<XpcExportedObject> object) = 0;

    // Client side. The remote object is null when no remote interface was set.
    virtual void setRemoteObjectInterface(XpcInterface interface) = 0;
    virtual std::shared_ptr<XpcRemoteObject> remoteObjectProxyWithErrorHandler(ErrorHandler handler) = 0;

    virtual void resume() = 0;
    virtual void invalidate() = 0;
};

// The errors a connection reports, in the platform's own domain and codes.
namespace XpcError {
inline constexpr std::string_view domain = "NSCocoaErrorDomain";
inline constexpr std::int64_t connectionInterrupted = 4097;  // the service went away mid-message
inline constexpr std::int64_t connectionInvalid = 4099;      // the service cannot be reached or was invalidated
}  // namespace XpcError

}  // namespace norv
