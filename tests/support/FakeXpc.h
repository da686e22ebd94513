// XPC for tests, both ends. The fake never answers by itself: a test answers the messages a
// client sent (`reply`, `fail`), and plays the platform towards a service (`offer` a connection
// to the listener's delegate, `call` the exported object). Answers run on the thread that
// calls these, outside the fake's lock. Safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Xpc.h"

namespace norv {

class FakeXpcConnection final : public XpcConnection, public std::enable_shared_from_this<FakeXpcConnection> {
public:
    struct Message {
        std::string selector;
        std::string argument;
    };

    explicit FakeXpcConnection(std::string serviceName = {}, ProcessIdentifier processIdentifier = 0)
        : serviceName_(std::move(serviceName)), processIdentifier_(processIdentifier) {}

    ProcessIdentifier processIdentifier() const override;
    void setCodeSigningRequirement(std::string requirement) override;
    void setExportedInterface(XpcInterface interface) override;
    void setExportedObject(std::shared_ptr<XpcExportedObject> object) override;
    void setRemoteObjectInterface(XpcInterface interface) override;
    // Null without a remote interface or after `setGivesRemoteObject(false)`.
    std::shared_ptr<XpcRemoteObject> remoteObjectProxyWithErrorHandler(ErrorHandler handler) override;
    void resume() override;
    // Only recorded: messages still waiting stay waiting until the test answers or fails them.
    void invalidate() override;

    // What the code did.
    const std::string& serviceName() const { return serviceName_; }
    std::optional<std::string> codeSigningRequirement() const;
    std::optional<XpcInterface> exportedInterface() const;
    std::shared_ptr<XpcExportedObject> exportedObject() const;
    std::optional<XpcInterface> remoteObjectInterface() const;
    int resumeCount() const;
    int invalidateCount() const;
    bool isInvalidated() const { return invalidateCount() > 0; }

    // Client side: the messages sent through remote objects, in order, and those not yet answered.
    std::vector<Message> messages() const;
    std::size_t pendingCount() const;
    // Set-up of the remote object: none at all, or one that does not conform to its protocol.
    void setGivesRemoteObject(bool gives);
    void setRemoteObjectConforms(bool conforms);
    // Answers the oldest waiting message with its reply.
    void reply(std::optional<std::string> text);
    // The connection breaks: every waiting message's error handler runs with the error.
    void fail(const PlatformError& error);
    // Runs the error handler of the latest remote object once more, as a late error after
    // the messages were answered.
    void failLate(const PlatformError& error);

    // Service side: the caller's process identifier, and a message to the exported object as
    // the platform delivers it. The reply it gave within the call; none when it did not reply
    // (yet), else the reply's text or none.
    void setProcessIdentifier(ProcessIdentifier processIdentifier);
    std::optional<std::optional<std::string>> call(std::string_view selector, std::string argument);

private:
    struct Pending {
        XpcReply reply;
        ErrorHandler onError;
    };
    class RemoteObject;

    void send(std::string_view selector, std::string argument, XpcReply reply, ErrorHandler onError);

    std::string serviceName_;
    mutable std::mutex mutex_;
    ProcessIdentifier processIdentifier_;
    std::optional<std::string> requirement_;
    std::optional<XpcInterface> exportedInterface_;
    std::shared_ptr<XpcExportedObject> exportedObject_;
    std::optional<XpcInterface> remoteInterface_;
    bool givesRemoteObject_ = true;
    bool remoteObjectConforms_ = true;
    ErrorHandler latestErrorHandler_;
    int resumeCount_ = 0;
    int invalidateCount_ = 0;
    std::vector<Message> messages_;
    std::vector<Pending> pending_;
};

class FakeXpcListener final : public XpcListener {
public:
    void setDelegate(std::weak_ptr<XpcListenerDelegate> delegate) override;
    // Records the call and returns at once, as if the service loop had ended.
    void resume() override;

    std::shared_ptr<XpcListenerDelegate> delegate() const;
    int resumeCount() const;
    // Hands the connection to the delegate; what it answered (false without a delegate).
    bool offer(const std::shared_ptr<XpcConnection>& connection);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<XpcListenerDelegate> delegate_;
    int resumeCount_ = 0;
};

class FakeXpc final : public Xpc {
public:
    std::shared_ptr<XpcConnection> connectionToService(std::string_view serviceName) override;
    std::shared_ptr<XpcListener> serviceListener() override;

    // Every connection made, in order; the latest; null before the first.
    std::vector<std::shared_ptr<FakeXpcConnection>> connections() const;
    std::shared_ptr<FakeXpcConnection> lastConnection() const;
    // Set-up that applies to connections made from now on.
    void setGivesRemoteObject(bool gives);
    void setRemoteObjectConforms(bool conforms);
    const std::shared_ptr<FakeXpcListener>& listener() const { return listener_; }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeXpcConnection>> connections_;
    bool givesRemoteObject_ = true;
    bool remoteObjectConforms_ = true;
    std::shared_ptr<FakeXpcListener> listener_ = std::make_shared<FakeXpcListener>();
};

}  // namespace norv
