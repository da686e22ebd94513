// The application's one controller of the VPN: the connect road from the page's request to the
// tunnel's start, the following of the system's tunnel status and of the tunnel's own status
// reports, and the user's disconnect.
//
// Threading: main thread only. Every completion that the manager leaves behind holds it weakly
// and does nothing once it is gone; an attempt superseded by a later connect or a disconnect is
// dropped by the connect generation and `wantsConnected`, never by cancelling.
//
// `onChange` is called on the main thread, synchronously, after the fields are updated: after
// every state update (changed or not), after each status-changed notification of the tunnel once
// the tunnel status has been asked for or dropped, and after each tunnel status report that
// differs from the one held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/PlatformError.h"
#include "platform/DarwinNotify.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NetworkExtension.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotifications.h"
#include "tunnel/TunnelSpec.h"
#include "tunnel/TunnelStatus.h"

namespace norv {

class SystemExtension;

class VPNManager final : public std::enable_shared_from_this<VPNManager> {
public:
    enum class State { disconnected, connecting, connected, disconnecting };

    // "disconnected", "connecting", "connected", "disconnecting".
    static std::string_view rawValue(State state);
    // None for any other text.
    static std::optional<State> stateFromRawValue(std::string_view rawValue);

    using TunnelSpec = ::norv::TunnelSpec;
    using ChangeCallback = std::function<void(VPNManager&)>;

    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Log> log;
        std::shared_ptr<NetworkExtension> networkExtension;
        // The default centre: the VPN status changes and the application's activation.
        std::shared_ptr<NotificationCenter> notificationCenter;
        std::shared_ptr<UserDefaultsProvider> userDefaults;
        std::shared_ptr<UserNotifications> userNotifications;
        std::shared_ptr<DarwinNotify> darwinNotify;
        // The extension gate every connect passes; the program hands in SystemExtension::shared().
        std::shared_ptr<SystemExtension> systemExtension;
    };

    // Sets the initial fields, installs the observers and refreshes from the system's
    // preferences. Meant to be made once per process.
    static std::shared_ptr<VPNManager> create(Ports ports);
    ~VPNManager();
    VPNManager(const VPNManager&) = delete;
    VPNManager& operator=(const VPNManager&) = delete;

    // Set from outside (the script bridge).
    ChangeCallback onChange;

    State state() const { return state_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& destinationId() const { return destinationId_; }
    const std::optional<std::string>& serverLabel() const { return serverLabel_; }
    const std::optional<TunnelStatus>& tunnelStatus() const { return tunnelStatus_; }

    // The page's credential and server records (objects), its destination identifier and its
    // failover record. The outcome shows in `state`, `lastError` and through `onChange`.
    void connect(const nlohmann::json& credentials, const nlohmann::json& server,
                 std::optional<std::string> destinationId, std::optional<nlohmann::json> failover);
    // The user's disconnect: ends every attempt and stops a running tunnel.
    void disconnect();
    // Reloads the configuration and re-reads its status.
    void refresh();

    // Read for tests and diagnostics.
    std::int64_t connectGeneration() const { return connectGeneration_; }
    bool wantsConnected() const { return wantsConnected_; }
    bool awaitingStart() const { return awaitingStart_; }
    bool hasPendingStart() const { return static_cast<bool>(pendingStart_); }
    std::optional<Seconds> stoppedAt() const { return stoppedAt_; }
    const std::shared_ptr<TunnelProviderManager>& manager() const { return manager_; }

private:
    using LoadCompletion = std::function<void(Expected<std::shared_ptr<TunnelProviderManager>, PlatformError>)>;

    explicit VPNManager(Ports ports);
    void install();

    // The only ways in which `state` changes.
    void setState(State state);
    void fail(const std::string& message);
    static std::string label(const nlohmann::json& server);
    bool isCurrent(std::int64_t generation) const;

    void proceed(std::shared_ptr<const TunnelSpec> tunnelSpec, ProviderConfigurationDictionary options,
                 const std::string& label, std::int64_t generation);
    void saveAndStart(std::shared_ptr<const TunnelSpec> tunnelSpec, ProviderConfigurationDictionary watchdogConfiguration,
                      std::int64_t generation);
    void failAttempt(std::int64_t generation, const std::string& message);
    void issueStart(const std::shared_ptr<TunnelProviderManager>& configuration);
    void loadManager(LoadCompletion completion);
    static std::string describe(const PlatformError& error, std::string_view during);

    void statusDidChange(VPNStatus status);
    void tunnelStatusDidChange();
    void fetchTunnelStatus();
    void applyTunnelStatus(std::optional<TunnelStatus> record);
    VPNStatus connectionStatus() const;
    void removeSharedStatus();
    void log(std::string_view line) const;

    Ports ports_;

    State state_ = State::disconnected;
    std::optional<std::string> lastError_;
    std::optional<std::string> destinationId_;
    std::optional<std::string> serverLabel_;
    std::optional<TunnelStatus> tunnelStatus_;
    std::unique_ptr<NotificationObservation> didBecomeActiveToken_;
    std::int64_t connectGeneration_ = 0;
    std::optional<Seconds> stoppedAt_;
    bool awaitingStart_ = false;
    std::shared_ptr<TunnelProviderManager> manager_;
    std::unique_ptr<NotificationObservation> statusToken_;
    std::function<void()> pendingStart_;
    bool wantsConnected_ = false;
};

}  // namespace norv
