// The packet-tunnel provider's working: it reads the provider configuration at start, translates
// it for the proxy engine, starts the engine, steers the desktop into the engine's local
// inbounds, and reports what truly happens: the connection's status numbers (2 while starting,
// 3 once the inbounds answer, 5 while stopping, 1 once stopped, also when the engine ends on its
// own), the status record under "norv.tunnel.status" in the application-group suite, and the
// status-changed notification after each change of the record. The status request is answered
// once with the record's JSON, or with nothing when there is no record yet.
//
// One provider serves every tunnel of the application's connection: after a stop it waits for
// the next start, and it ends when the application closes its end.
//
// Threading: main queue only; the engine's end and the application's messages are stepped onto
// it by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Bytes.h"
#include "platform/Clock.h"
#include "platform/DarwinNotify.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NetworkExtension.h"
#include "platform/UserDefaults.h"
#include "provider/DesktopProxy.h"
#include "provider/EngineConfiguration.h"
#include "provider/EngineProcess.h"
#include "tunnel/TunnelStatus.h"

namespace norv {

class PacketTunnelProvider final : public std::enable_shared_from_this<PacketTunnelProvider> {
public:
    enum class Engine { legacy, sdk };

    struct Ports {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Log> log;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<UserDefaults> groupDefaults;
        std::shared_ptr<DarwinNotify> darwinNotify;
        std::shared_ptr<EngineProcess> engine;
        // None: the desktop is not steered (no proxy setting on this desktop).
        std::shared_ptr<DesktopProxy> desktopProxy;
        std::function<LocalInbounds()> inbounds;
        std::function<void(int status)> sendStatus;
        std::function<void(std::uint64_t id, std::optional<Bytes> reply)> sendReply;
        // The application has gone and the provider may end.
        std::function<void()> finished;
    };

    static std::shared_ptr<PacketTunnelProvider> create(Engine engine, Ports ports);

    void start(const TunnelProviderProtocol& protocol, const VPNStartOptions& options);
    void stop();
    void handleMessage(std::uint64_t id, const Bytes& message);
    // The application closed its end.
    void applicationGone();

    // How long the engine's inbound may take to answer before the start fails.
    static constexpr Seconds readyLimit{10.0};

private:
    enum class Phase { idle, starting, connected, stopping };

    PacketTunnelProvider(Engine engine, Ports ports);

    Expected<EngineConfiguration, std::string> translate(const TunnelProviderProtocol& protocol, LocalInbounds inbounds) const;
    void waitForInbound(std::uint64_t attempt, Seconds deadline);
    void becomeConnected();
    void engineExited(std::uint64_t attempt, int status);
    void failStart(const std::string& reason);
    void shutDown(bool tellApplication, std::optional<TunnelStatus> finalRecord = std::nullopt);
    static TunnelStatus stuckRecord(const std::string& reason);
    void setStatus(int status);
    void writeRecord(TunnelStatus record);
    void log(const std::string& line) const;

    Engine engine_;
    Ports ports_;
    Phase phase_ = Phase::idle;
    std::optional<TunnelStatus> record_;
    std::optional<std::string> nodeAddress_;
    std::optional<std::string> serverName_;
    LocalInbounds inbounds_;
    bool excludeLocalNetworks_ = false;
    std::uint64_t attempt_ = 0;
};

}  // namespace norv
