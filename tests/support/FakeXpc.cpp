/*
 * Plays both ends of an XPC connection under the test's control. On the client side a proxy's
 * `invoke` goes to `send`, which logs the message and queues its two handlers until `reply` or
 * `fail` takes them out. On the service side `offer` asks the listener's delegate about a
 * connection, and `call` drives the object the service exported. `FakeXpc` makes the connections
 * and keeps them for the test to inspect. Handlers, delegates and exported objects are called with
 * no lock held, so they may call back into the fake.
 */
#include "support/FakeXpc.h"

#include <utility>

namespace norv {

// The proxy handed to client code. Interface and conformance are copied when it is made, so later
// changes on the connection affect later proxies only. It holds the connection weakly and does not
// keep it alive.
class FakeXpcConnection::RemoteObject final : public XpcRemoteObject {
public:
    RemoteObject(std::weak_ptr<FakeXpcConnection> connection, XpcInterface interface, bool conforms,
                 ErrorHandler onError)
        : connection_(std::move(connection)), interface_(std::move(interface)), conforms_(conforms),
          onError_(std::move(onError)) {}

    bool conformsToProtocol(std::string_view protocolName) const override {
        return conforms_ && interface_.protocolName == protocolName;
    }
    void invoke(std::string_view selector, std::string argument, XpcReply reply) override {
        // Once the connection is gone the message is dropped, and neither the reply nor the error
        // handler runs.
        if (auto connection = connection_.lock()) connection->send(selector, std::move(argument), std::move(reply), onError_);
    }

private:
    std::weak_ptr<FakeXpcConnection> connection_;
    XpcInterface interface_;
    bool conforms_;
    ErrorHandler onError_;
};

ProcessIdentifier FakeXpcConnection::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return processIdentifier_;
}

void FakeXpcConnection::setCodeSigningRequirement(std::string requirement) {
    std::lock_guard lock(mutex_);
    requirement_ = std::move(requirement);
}

void FakeXpcConnection::setExportedInterface(XpcInterface interface) {
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(interface);
}

void FakeXpcConnection::setExportedObject(std::shared_ptr<XpcExportedObject> object) {
    std::lock_guard lock(mutex_);
    exportedObject_ = std::move(object);
}

void FakeXpcConnection::setRemoteObjectInterface(XpcInterface interface) {
    std::lock_guard lock(mutex_);
    remoteInterface_ = std::move(interface);
}

std::shared_ptr<XpcRemoteObject> FakeXpcConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(mutex_);
    // Without a proxy the handler is not remembered either, so `failLate` still reaches that of
    // the last proxy given out.
    if (!remoteInterface_ || !givesRemoteObject_) return nullptr;
    // Must copy here, as the next statement moves the handler into the proxy.
    latestErrorHandler_ = handler;
    return std::make_shared<RemoteObject>(weak_from_this(), *remoteInterface_, remoteObjectConforms_, std::move(handler));
}

void FakeXpcConnection::resume() {
    std::lock_guard lock(mutex_);
    ++resumeCount_;
}

void FakeXpcConnection::invalidate() {
    std::lock_guard lock(mutex_);
    ++invalidateCount_;
}

std::optional<std::string> FakeXpcConnection::codeSigningRequirement() const {
    std::lock_guard lock(mutex_);
    return requirement_;
}

std::optional<XpcInterface> FakeXpcConnection::exportedInterface() const {
    std::lock_guard lock(mutex_);
    return exportedInterface_;
}

std::shared_ptr<XpcExportedObject> FakeXpcConnection::exportedObject() const {
    std::lock_guard lock(mutex_);
    return exportedObject_;
}

std::optional<XpcInterface> FakeXpcConnection::remoteObjectInterface() const {
    std::lock_guard lock(mutex_);
    return remoteInterface_;
}

int FakeXpcConnection::resumeCount() const {
    std::lock_guard lock(mutex_);
    return resumeCount_;
}

int FakeXpcConnection::invalidateCount() const {
    std::lock_guard lock(mutex_);
    return invalidateCount_;
}

std::vector<FakeXpcConnection::Message> FakeXpcConnection::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::size_t FakeXpcConnection::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void FakeXpcConnection::setGivesRemoteObject(bool gives) {
    std::lock_guard lock(mutex_);
    givesRemoteObject_ = gives;
}

void FakeXpcConnection::setRemoteObjectConforms(bool conforms) {
    std::lock_guard lock(mutex_);
    remoteObjectConforms_ = conforms;
}

// Adds to both lists under one lock, so they share one order. `messages_` is the lasting log,
// while `pending_` shrinks as messages are answered: after two sends and one `reply`, `messages()`
// has two entries and `pendingCount()` is 1.
void FakeXpcConnection::send(std::string_view selector, std::string argument, XpcReply reply, ErrorHandler onError) {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::string(selector), std::move(argument)});
    pending_.push_back({std::move(reply), std::move(onError)});
}

// Takes the oldest entry out before its reply runs, so a reply that sends another message queues
// it behind those still waiting. Does nothing when no message waits.
void FakeXpcConnection::reply(std::optional<std::string> text) {
    Pending oldest;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        oldest = std::move(pending_.front());
        pending_.erase(pending_.begin());
    }
    oldest.reply(std::move(text));
}

void FakeXpcConnection::fail(const PlatformError& error) {
    std::vector<Pending> waiting;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the queue before the first handler runs. A message sent from within a
        // handler lands in the fresh queue and is not failed by this call.
        waiting.swap(pending_);
    }
    for (const auto& message : waiting) message.onError(error);
}

// Leaves the queue alone: waiting messages still wait afterwards. Before the first proxy there is
// no handler, and nothing happens.
void FakeXpcConnection::failLate(const PlatformError& error) {
    ErrorHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = latestErrorHandler_;
    }
    if (handler) handler(error);
}

void FakeXpcConnection::setProcessIdentifier(ProcessIdentifier processIdentifier) {
    std::lock_guard lock(mutex_);
    processIdentifier_ = processIdentifier;
}

// Outer empty covers both no exported object and no reply within the call. Outer set with an empty
// inner means that the object replied with no text.
std::optional<std::optional<std::string>> FakeXpcConnection::call(std::string_view selector, std::string argument) {
    // The getter locks and releases, so the object runs unlocked and may use this connection.
    auto object = exportedObject();
    if (!object) return std::nullopt;
    // Shared with the reply callback, because the object may keep that callback and run it after
    // this function has returned; a captured reference to a local would then dangle.
    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    object->invoke(selector, std::move(argument), [answer](std::optional<std::string> text) {
        // The first reply counts and later ones are ignored. Testing the outer optional makes a
        // reply without text count as well.
        if (!answer->has_value()) *answer = std::move(text);
    });
    return *answer;
}

void FakeXpcListener::setDelegate(std::weak_ptr<XpcListenerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void FakeXpcListener::resume() {
    std::lock_guard lock(mutex_);
    ++resumeCount_;
}

// Null when no delegate was set or when it has since been destroyed, as the listener holds it
// weakly.
std::shared_ptr<XpcListenerDelegate> FakeXpcListener::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

int FakeXpcListener::resumeCount() const {
    std::lock_guard lock(mutex_);
    return resumeCount_;
}

bool FakeXpcListener::offer(const std::shared_ptr<XpcConnection>& connection) {
    // The strong pointer keeps the delegate alive while it decides, and the listener's lock is
    // already released by then.
    const auto current = delegate();
    return current && current->shouldAcceptNewConnection(*this, connection);
}

// Each call makes a new connection, even for a service name used before. The current set-up is
// copied into it, so a later change here does not reach it.
std::shared_ptr<XpcConnection> FakeXpc::connectionToService(std::string_view serviceName) {
    auto connection = std::make_shared<FakeXpcConnection>(std::string(serviceName));
    std::lock_guard lock(mutex_);
    // Takes the connection's own mutex while this one is held. Connection methods do not lock
    // `FakeXpc`, so the order cannot reverse; keep it so.
    connection->setGivesRemoteObject(givesRemoteObject_);
    connection->setRemoteObjectConforms(remoteObjectConforms_);
    connections_.push_back(connection);
    return connection;
}

// Hands out the same listener each time. No lock is needed, as the pointer is not replaced after
// construction.
std::shared_ptr<XpcListener> FakeXpc::serviceListener() { return listener_; }

std::vector<std::shared_ptr<FakeXpcConnection>> FakeXpc::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::shared_ptr<FakeXpcConnection> FakeXpc::lastConnection() const {
    std::lock_guard lock(mutex_);
    return connections_.empty() ? nullptr : connections_.back();
}

void FakeXpc::setGivesRemoteObject(bool gives) {
    std::lock_guard lock(mutex_);
    givesRemoteObject_ = gives;
}

void FakeXpc::setRemoteObjectConforms(bool conforms) {
    std::lock_guard lock(mutex_);
    remoteObjectConforms_ = conforms;
}

}  // namespace norv
