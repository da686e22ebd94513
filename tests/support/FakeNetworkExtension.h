// The system's VPN preferences as a test drives them, one step at a time.
//
// - The preferences are a list of FakeTunnelProviderManagers: seeded with `addStored`, grown by a
//   successful save of a new configuration, shrunk by a successful removal. Loading all gives
//   these very objects, so a configuration keeps its identity (and its connection) across loads.
// - Every preference operation (load all, save, load, remove) waits in one queue until the test
//   answers it: `answer(kind)` or `fail(kind, error)` for the oldest one of that kind, or
//   `answerAll()` for everything, including what the answers lead to. Answers run on the calling
//   thread, which stands for the main thread.
// - A session's `setStatus` changes the connection's status and posts the status-change
//   notification on the notification centre with the session as object, as the system does.
// - A session's start succeeds unless the test made it refuse; stop only counts. A provider
//   message waits for `reply` (on the calling thread) or `replyFromAnotherThread`, unless the
//   test made messages refuse at once.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetworkExtension.h"
#include "platform/NotificationCenter.h"

namespace norv {

class FakeNetworkExtension;

class FakeTunnelProviderSession final : public TunnelProviderSession {
public:
    explicit FakeTunnelProviderSession(std::weak_ptr<NotificationCenter> center) : center_(std::move(center)) {}

    VPNStatus status() const override;
    Expected<void, PlatformError> startVPNTunnel(const VPNStartOptions& options) override;
    void stopVPNTunnel() override;
    Expected<void, PlatformError> sendProviderMessage(const Bytes& message, ResponseHandler handler) override;

    // Changes the status and posts the status-change notification.
    void setStatus(VPNStatus status);
    // Changes the status without a notification (the state found at launch).
    void setStatusSilently(VPNStatus status);

    // Every start's options, whether it succeeded or not.
    std::vector<VPNStartOptions> starts() const;
    std::size_t stopCount() const;
    // None: starts succeed (the default).
    void refuseStarts(std::optional<PlatformError> error);

    // Every message sent (refused ones are not sent).
    std::vector<Bytes> messages() const;
    std::size_t pendingMessageCount() const;
    // None: messages are sent (the default).
    void refuseMessages(std::optional<PlatformError> error);
    // Answers the oldest waiting message with the text's bytes, or with nothing.
    void reply(std::optional<std::string_view> text);
    void replyFromAnotherThread(std::optional<std::string_view> text);

private:
    ResponseHandler takeOldestMessage();

    std::weak_ptr<NotificationCenter> center_;
    mutable std::mutex mutex_;
    VPNStatus status_ = VPNStatus::invalid;
    std::vector<VPNStartOptions> starts_;
    std::size_t stops_ = 0;
    std::optional<PlatformError> startError_;
    std::vector<Bytes> messages_;
    std::deque<ResponseHandler> pendingReplies_;
    std::optional<PlatformError> messageError_;
};

class FakeTunnelProviderManager final : public TunnelProviderManager,
                                        public std::enable_shared_from_this<FakeTunnelProviderManager> {
public:
    FakeTunnelProviderManager(std::weak_ptr<FakeNetworkExtension> owner, std::weak_ptr<NotificationCenter> center);

    std::optional<TunnelProviderProtocol> protocolConfiguration() const override { return protocol_; }
    void setProtocolConfiguration(TunnelProviderProtocol protocolConfiguration) override {
        protocol_ = std::move(protocolConfiguration);
    }
    std::string localizedDescription() const override { return description_; }
    void setLocalizedDescription(std::string_view description) override { description_ = description; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isOnDemandEnabled() const override { return onDemandEnabled_; }
    void setOnDemandEnabled(bool enabled) override { onDemandEnabled_ = enabled; }
    bool hasOnDemandRules() const override { return hasOnDemandRules_; }
    void clearOnDemandRules() override { hasOnDemandRules_ = false; }

    void saveToPreferences(Completion completion) override;
    void loadFromPreferences(Completion completion) override;
    void removeFromPreferences(Completion completion) override;

    std::shared_ptr<VPNConnection> connection() const override { return session_; }

    // Test side.
    const std::shared_ptr<FakeTunnelProviderSession>& session() const { return session_; }
    // Seeds the protocol settings the system holds; none stands for another kind of VPN.
    void setStoredProtocol(std::optional<TunnelProviderProtocol> protocol) { protocol_ = std::move(protocol); }
    void setHasOnDemandRules(bool has) { hasOnDemandRules_ = has; }
    // What the last successful save wrote, none before one.
    const std::optional<TunnelProviderProtocol>& savedProtocol() const { return savedProtocol_; }
    void recordSaved() { savedProtocol_ = protocol_; }

private:
    std::weak_ptr<FakeNetworkExtension> owner_;
    std::shared_ptr<FakeTunnelProviderSession> session_;
    std::optional<TunnelProviderProtocol> protocol_;
    std::optional<TunnelProviderProtocol> savedProtocol_;
    std::string description_;
    bool enabled_ = false;
    bool onDemandEnabled_ = false;
    bool hasOnDemandRules_ = false;
};

class FakeNetworkExtension final : public NetworkExtension, public std::enable_shared_from_this<FakeNetworkExtension> {
public:
    enum class Operation { loadAll, save, load, remove };

    static std::shared_ptr<FakeNetworkExtension> create(std::shared_ptr<NotificationCenter> center);

    void loadAllFromPreferences(LoadAllCompletion completion) override;
    std::shared_ptr<TunnelProviderManager> makeManager() override;

    // A configuration already in the preferences, at the end of the list.
    std::shared_ptr<FakeTunnelProviderManager> addStored(std::optional<TunnelProviderProtocol> protocol);
    // The preferences, in order.
    const std::vector<std::shared_ptr<FakeTunnelProviderManager>>& stored() const { return stored_; }
    // Every configuration made new, in order.
    const std::vector<std::shared_ptr<FakeTunnelProviderManager>>& made() const { return made_; }

    std::size_t pendingCount(Operation operation) const;
    std::size_t pendingCount() const { return pending_.size(); }
    // The configuration of the oldest waiting operation of that kind (none for load all).
    std::shared_ptr<FakeTunnelProviderManager> pendingManager(Operation operation) const;
    // How many operations of that kind were asked for, answered or not.
    std::size_t requestCount(Operation operation) const;

    // Answer the oldest waiting operation of that kind; it must exist.
    void answer(Operation operation);
    void fail(Operation operation, PlatformError error);
    // Answers with success until nothing waits; returns how many were answered.
    std::size_t answerAll();

    // Called by the managers.
    void enqueue(Operation operation, std::shared_ptr<FakeTunnelProviderManager> manager,
                 TunnelProviderManager::Completion completion);

private:
    struct Pending {
        Operation operation;
        std::shared_ptr<FakeTunnelProviderManager> manager;
        TunnelProviderManager::Completion completion;
        LoadAllCompletion loadAllCompletion;
    };

    explicit FakeNetworkExtension(std::shared_ptr<NotificationCenter> center) : center_(std::move(center)) {}
    Pending take(Operation operation);
    void complete(Pending pending, std::optional<PlatformError> error);

    std::shared_ptr<NotificationCenter> center_;
    std::vector<std::shared_ptr<FakeTunnelProviderManager>> stored_;
    std::vector<std::shared_ptr<FakeTunnelProviderManager>> made_;
    std::deque<Pending> pending_;
    std::size_t requests_[4] = {0, 0, 0, 0};
};

}  // namespace norv
