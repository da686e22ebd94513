// The packet-tunnel provider's working: it reads the provider configuration at start, translates
// it for the proxy engine, starts the engine, steers the desktop into the engine's local
// inbounds, and reports what truly happens: the connection's status numbers (2 while starting,
// 3 once the inbounds are the engine's own and a probe through the node has answered, asked
// again while the start's first `probeTimeout` lasts; 5 while stopping, 1 once stopped, also
// when the engine ends on its own), the status record under
// "norv.tunnel.status" in the application-group suite, and the status-changed notification after
// each change of the record. The status request is answered once with the record's JSON, or with
// nothing when there is no record yet.
//
// The inbounds are the configured ports when nothing else holds them, otherwise two the kernel
// chooses; they count as the tunnel's only once every listener on them is the engine's own. While
// connected the node is probed every `probePeriod` (a round also fails when another listener has
// joined the engine's ports); `failuresBeforeStuck` failed rounds in a row turn the record stuck,
// and the next answer turns it healthy again. A start that fails, and a tunnel
// that drops, write the record with the reason before status 1 and wait (up to `reasonReadLimit`)
// for the application to read it, since the application reads records only while the tunnel runs.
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
#include "provider/NodeProbe.h"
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
        // None: no start can be proven, so none connects.
        std::shared_ptr<NodeProbe> probe;
        // None: the desktop is not steered (no proxy setting on this desktop).
        std::shared_ptr<DesktopProxy> desktopProxy;
        // The configured inbound ports.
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
    // The provider was asked to end (SIGTERM, SIGHUP, SIGINT): the tunnel stops and the
    // provider ends.
    void terminate(int signal);

    // How long the engine's listeners may take to appear before the start fails.
    static constexpr Seconds readyLimit{10.0};
    // Engines started for one start, each on fresh ports, before the ports count as unobtainable.
    static constexpr int launchLimit = 3;
    // The node probe: at the start, then this often while connected; each may take this long.
    static constexpr Seconds probePeriod{20.0};
    static constexpr Seconds probeTimeout{5.0};
    // A start whose probe fails is asked again after this pause, until `probeTimeout` has passed
    // since it began: the engine's first request through a node just reached may fail once.
    static constexpr Seconds startProbePause{0.25};
    // Failed probes in a row before the record says stuck: a stall shorter than about a minute
    // raises no alarm.
    static constexpr int failuresBeforeStuck = 3;
    // How long a stop waits for the application to read the record that says why.
    static constexpr Seconds reasonReadLimit{1.0};

private:
    enum class Phase { idle, starting, proving, connected, reporting, stopping };

    PacketTunnelProvider(Engine engine, Ports ports);

    Expected<EngineConfiguration, std::string> translate(const TunnelProviderProtocol& protocol, LocalInbounds inbounds) const;
    LocalInbounds chooseInbounds(LocalInbounds configured);
    LocalInbounds freshInbounds(LocalInbounds abandoned, const std::string& why);
    void launch(LocalInbounds inbounds);
    void waitForListeners(std::uint64_t attempt, Seconds deadline);
    void relaunchOnFreshPorts(const std::string& why);
    void proveNode(std::uint64_t attempt);
    void becomeConnected();
    void scheduleProbe(std::uint64_t attempt);
    void probe(std::uint64_t attempt, std::function<void(Expected<void, std::string>)> answered);
    void probeAnswered(const Expected<void, std::string>& result);
    std::string withEngineOutput(std::string reason) const;
    void engineExited(std::uint64_t attempt, int status);
    void failStart(const std::string& reason);
    void fail(const std::string& logLine, const std::string& reason);
    void finishReport();
    // Ends the engine and puts the desktop back; the phase is stopping afterwards.
    void shutDown();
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
    TunnelProviderProtocol protocol_;
    LocalInbounds inbounds_;
    int launches_ = 0;
    bool excludeLocalNetworks_ = false;
    // Raised by every engine launch and every stop: a late callback of an earlier one is dropped.
    std::uint64_t attempt_ = 0;
    // The connected record (degraded when the desktop is not steered), which a healthy probe
    // restores.
    TunnelStatus connectedRecord_;
    int failedProbes_ = 0;
    // When the start began to prove the node.
    Seconds provingSince_{0};
};

}  // namespace norv
