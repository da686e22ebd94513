/*
 * Serves one client over one socket on the thread that calls serve. The settings and resume must
 * come before serve, which copies them once, checks the socket's maker, sends the challenge and
 * loops in serveAdmitted until the peer leaves or breaks a rule. Requests are handled in turn, but
 * a reply may come later and from another thread; replies therefore share the Socket, whose own
 * mutex keeps frames whole and stops sending after the close.
 */
#include "adapters/linux/xpc/UnixSocketXpcServiceConnection.h"

#include <atomic>
#include <sys/socket.h>
#include <utility>

#include "adapters/linux/xpc/UnixSocketXpcChallenge.h"
#include "adapters/linux/xpc/UnixSocketXpcSenderReader.h"
#include "adapters/linux/xpc/UnixSocketXpcWire.h"

namespace norv {

struct UnixSocketXpcServiceConnection::Socket {
    std::mutex mutex;
    FileDescriptor descriptor;
    bool closed = false;

    void send(const std::string& frame) {
        std::lock_guard lock(mutex);
        if (!closed) UnixSocketXpcWire::sendFrame(descriptor.get(), frame);
    }
    void close() {
        std::lock_guard lock(mutex);
        if (closed) return;
        // Shuts down without closing the descriptor, which wakes a reader blocked on it and keeps
        // the number from being reused while the reader or a late reply still needs the Socket.
        closed = true;
        ::shutdown(descriptor.get(), SHUT_RDWR);
    }
};

UnixSocketXpcServiceConnection::UnixSocketXpcServiceConnection(FileDescriptor socket,
                                                               const UnixSocketXpcCallerCheck& callerCheck)
    : socket_(std::make_shared<Socket>()), callerCheck_(callerCheck) {
    socket_->descriptor = std::move(socket);
    // As early as this side can; the client asked for it on this end before the first message.
    UnixSocketXpcSenderReader::passCredentials(socket_->descriptor.get());
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket_->descriptor.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
        length == sizeof credentials) {
        // Serves processIdentifier alone: admission asks the kernel again through creatorOf. Stays
        // 0 when the call fails.
        caller_ = static_cast<ProcessIdentifier>(credentials.pid);
    }
}

void UnixSocketXpcServiceConnection::setCodeSigningRequirement(std::string requirement) {
    std::lock_guard lock(mutex_);
    requirement_ = std::move(requirement);
}

void UnixSocketXpcServiceConnection::setExportedInterface(XpcInterface interface) {
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(interface);
}

void UnixSocketXpcServiceConnection::setExportedObject(std::shared_ptr<XpcExportedObject> object) {
    std::lock_guard lock(mutex_);
    exportedObject_ = std::move(object);
}

void UnixSocketXpcServiceConnection::resume() {
    std::lock_guard lock(mutex_);
    // Starts nothing by itself; without it serve closes the socket unheard.
    resumed_ = true;
}

void UnixSocketXpcServiceConnection::invalidate() { socket_->close(); }

void UnixSocketXpcServiceConnection::serve() {
    std::optional<std::string> requirement;
    std::optional<XpcInterface> interface;
    std::shared_ptr<XpcExportedObject> object;
    bool resumed = false;
    {
        std::lock_guard lock(mutex_);
        requirement = requirement_;
        interface = exportedInterface_;
        object = exportedObject_;
        resumed = resumed_;
    }
    if (resumed && interface && object) {
        const int descriptor = socket_->descriptor.get();
        UnixSocketXpcSenderReader reader(descriptor);
        const auto creator = UnixSocketXpcSenderReader::creatorOf(descriptor);
        const auto challenge = UnixSocketXpcChallenge::fresh();
        // The challenge goes out only once the maker of the socket is admitted: a process that
        // is not the caller cannot learn it before it becomes the caller by exec.
        if (creator && challenge &&
            callerCheck_.admits({creator->process, creator->user, creator->processHandle->get()}, requirement)) {
            socket_->send(UnixSocketXpcWire::encodeChallenge(*challenge));
            serveAdmitted(reader, *challenge, requirement, *interface, object);
        }
    }
    // Every refusal comes through here too, so the client sees the stream end and fails its
    // waiting messages.
    socket_->close();
}

void UnixSocketXpcServiceConnection::serveAdmitted(UnixSocketXpcSenderReader& reader, const std::string& challenge,
                                                   const std::optional<std::string>& requirement,
                                                   const XpcInterface& interface,
                                                   const std::shared_ptr<XpcExportedObject>& object) {
    while (const auto frame = reader.next()) {
        const auto& sender = frame->sender;
        // Without a pidfd the number alone might name a later process, so the sender is refused.
        // This comes before decoding: a refused sender's bytes are not parsed.
        if (!sender || !sender->processHandle ||
            !callerCheck_.admits({sender->process, sender->user, sender->processHandle->get()}, requirement)) {
            return;
        }
        auto request = UnixSocketXpcWire::decodeRequest(frame->payload);
        if (!request || !UnixSocketXpcChallenge::matches(challenge, request->challenge)) return;
        // Set before invoke, so the object can ask processIdentifier who sent the message at hand.
        caller_ = sender->process;
        if (request->interface != interface.protocolName || !interface.hasSelector(request->selector)) return;
        // Shared by all copies of the handler, so a second call sends nothing.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The handler holds the Socket instead of this, since it may be called after the
        // connection is gone.
        object->invoke(request->selector, std::move(request->argument),
                       [socket = socket_, answered, id = request->id](std::optional<std::string> text) {
                           if (answered->exchange(true)) return;
                           socket->send(UnixSocketXpcWire::encode(UnixSocketXpcWire::Reply{id, std::move(text)}));
                       });
    }
}

}  // namespace norv
