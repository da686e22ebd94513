/*
 * Runs one tunnel as a state machine: it picks local ports, launches the engine, polls until the
 * engine alone listens on them, demands an answer from beyond the node, and only then steers the
 * desktop and reports the tunnel up. From then on, periodic probes keep the status record current.
 * Callbacks hold the provider weakly, run their work on the main queue and carry the attempt
 * number they were made under; a relaunch or shutdown raises that number, which makes them stale.
 * Failures shut the tunnel down and publish the reason first, holding back the disconnected status
 * until the reason is read or a time limit passes.
 */
#include "provider/PacketTunnelProvider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "foundation/Json.h"
#include "provider/InboundPorts.h"
#include "provider/NodeSecurityProbe.h"
#include "tunnel/SDKFiles.h"
#include "tunnel/TunnelShared.h"

namespace norv {
namespace {

// 5 ms between two looks at the ports while the engine starts; until both answer, a look costs at
// most two loopback connects.
constexpr Seconds pollInterval{0.005};

// Null when the key is absent and also when its value has another type, so a wrongly typed setting
// is passed over like a missing one. The pointer leads into the configuration and must not outlive
// it.
const std::string* textValue(const ProviderConfigurationDictionary& configuration, std::string_view key) {
    const auto found = configuration.find(key);
    return found == configuration.end() ? nullptr : std::get_if<std::string>(&found->second);
}

// Success shows that somebody listens on the port, not who; waitForListeners asks InboundPorts for
// that afterwards.
bool accepts(std::uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return socket.valid() && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

// The object must be owned by a shared_ptr from the start: without one, weak_from_this yields an
// empty pointer and the callbacks would do nothing.
std::shared_ptr<PacketTunnelProvider> PacketTunnelProvider::create(Engine engine, Ports ports) {
    return std::shared_ptr<PacketTunnelProvider>(new PacketTunnelProvider(engine, std::move(ports)));
}

PacketTunnelProvider::PacketTunnelProvider(Engine engine, Ports ports) : engine_(engine), ports_(std::move(ports)) {}

void PacketTunnelProvider::log(const std::string& line) const { ports_.log->line("[tunnel] " + line); }

void PacketTunnelProvider::setStatus(int status) {
    log("status " + std::to_string(status));
    ports_.sendStatus(status);
}

// Works on its own copy and fills in the node, the server name and the time, so callers set only
// the state, the degradation and the reason. The copy in record_ is what handleMessage answers
// from.
void PacketTunnelProvider::writeRecord(TunnelStatus record) {
    record.nodeAddress = nodeAddress_;
    record.serverName = serverName_;
    record.updatedAt = ports_.clock->now().timeIntervalSince1970();
    record_ = record;
    ports_.groupDefaults->setString(TunnelShared::statusKey, json::serialize(record.encode()));
    // After the record, so that a status request made on the signal reads the new one.
    ports_.darwinNotify->post(TunnelShared::statusChangedNotification);
}

Expected<EngineConfiguration, std::string> PacketTunnelProvider::translate(const TunnelProviderProtocol& protocol,
                                                                         LocalInbounds inbounds) const {
    const auto& configuration = protocol.providerConfiguration;
    if (engine_ == Engine::legacy) {
        const auto found = configuration.find("xrayConfig");
        const Bytes* model = found == configuration.end() ? nullptr : std::get_if<Bytes>(&found->second);
        if (!model) return unexpected(std::string("the provider configuration has no \"xrayConfig\""));
        std::vector<std::string> dns;
        // The server list is optional: when it is absent or of another type, an empty one is
        // passed on.
        if (const auto servers = configuration.find("dns"); servers != configuration.end()) {
            if (const auto* list = std::get_if<std::vector<std::string>>(&servers->second)) dns = *list;
        }
        return EngineConfiguration::fromLegacy(*model, dns, inbounds);
    }
    const auto found = configuration.find(SDKFiles::profileKey);
    const Bytes* file = found == configuration.end() ? nullptr : std::get_if<Bytes>(&found->second);
    if (!file) return unexpected("the provider configuration has no \"" + std::string(SDKFiles::profileKey) + "\"");
    // Each call of this detector blocks the thread that makes it, with the default limits for up
    // to 3 + 3 + 2 + 3 = 11 s.
    return EngineConfiguration::fromSdkFile(*file, inbounds,
                                            [](const NodeSecurityQuestion& question) { return NodeSecurityProbe::detect(question); });
}

void PacketTunnelProvider::start(const TunnelProviderProtocol& protocol, const VPNStartOptions& options) {
    // The record of a failed start need not wait for a reader once a new start comes.
    if (phase_ == Phase::reporting) finishReport();
    // Only an idle provider starts; a start during a running tunnel is dropped without a status.
    if (phase_ != Phase::idle) return;
    phase_ = Phase::starting;
    // Cleared before the first status goes out, so that a status request during this start is not
    // answered with the previous tunnel's record.
    record_.reset();
    nodeAddress_.reset();
    serverName_.reset();
    const auto activation = options.find("activationAttemptId");
    log("start " + (activation == options.end() ? std::string("without an activation identifier") : activation->second));
    setStatus(static_cast<int>(VPNStatus::connecting));

    const auto& configuration = protocol.providerConfiguration;
    if (const auto* node = textValue(configuration, "nodeAddress")) nodeAddress_ = *node;
    if (const auto* name = textValue(configuration, "serverName")) serverName_ = *name;
    excludeLocalNetworks_ = protocol.excludeLocalNetworks;
    if (const auto failover = configuration.find("failover"); failover != configuration.end()) {
        std::string city;
        if (const auto* settings = std::get_if<std::map<std::string, std::string>>(&failover->second)) {
            if (const auto found = settings->find("cityId"); found != settings->end()) city = " for city " + found->second;
        }
        log("failover settings received" + city + "; this provider keeps to the one node it was given");
    }

    const LocalInbounds configured = ports_.inbounds();
    if (configured.socksPort == 0 || configured.httpPort == 0) {
        failStart("the tunnel's local inbound port is out of range");
        return;
    }
    // Kept because each relaunch translates the configuration again for its new ports. The launch
    // count begins at zero here, so its limit applies to one start.
    protocol_ = protocol;
    launches_ = 0;
    launch(chooseInbounds(configured));
}

// Keeps the configured pair only if the two differ and both are free; one taken port replaces
// both. A port can still be lost between this check and the engine's bind, which waitForListeners
// and engineExited deal with.
LocalInbounds PacketTunnelProvider::chooseInbounds(LocalInbounds configured) {
    if (configured.socksPort != configured.httpPort && InboundPorts::available(configured.socksPort) &&
        InboundPorts::available(configured.httpPort)) {
        return configured;
    }
    return freshInbounds(configured, "taken");
}

LocalInbounds PacketTunnelProvider::freshInbounds(LocalInbounds abandoned, const std::string& why) {
    const LocalInbounds fresh = InboundPorts::fresh();
    log("the inbound ports " + std::to_string(abandoned.socksPort) + " and " + std::to_string(abandoned.httpPort) + " are " +
        why + "; this tunnel listens on SOCKS5 127.0.0.1:" + std::to_string(fresh.socksPort) + " and HTTP 127.0.0.1:" +
        std::to_string(fresh.httpPort) + " instead");
    // May be a pair of zeros when the kernel gave no ports; launch refuses those.
    return fresh;
}

void PacketTunnelProvider::launch(LocalInbounds inbounds) {
    ++launches_;
    // A new number for each launch: the exit notice of an engine stopped for a relaunch carries
    // the old one, and engineExited ignores it.
    const std::uint64_t attempt = ++attempt_;
    inbounds_ = inbounds;
    if (inbounds_.socksPort == 0 || inbounds_.httpPort == 0) {
        failStart("no free local port for the tunnel's inbounds");
        return;
    }
    auto translated = translate(protocol_, inbounds_);
    if (!translated) {
        failStart(translated.error());
        return;
    }
    for (const auto& note : translated->notes) log(note);
    log("engine outbound to " + translated->endpoint + "; SOCKS5 127.0.0.1:" + std::to_string(inbounds_.socksPort) +
        ", HTTP 127.0.0.1:" + std::to_string(inbounds_.httpPort));

    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = ports_.mainQueue;
    // The exit callback touches nothing of the provider where it runs. It holds the queue itself,
    // hops onto it, and only there turns the weak pointer into a live one.
    auto started = ports_.engine->start(json::serialize(translated->document), [weak, queue, attempt](int status) {
        queue->async([weak, attempt, status] {
            if (auto self = weak.lock()) self->engineExited(attempt, status);
        });
    });
    if (!started) {
        failStart(started.error());
        return;
    }
    waitForListeners(attempt, ports_.mainQueue->now() + readyLimit);
}

// Takes one look and, if undecided, books the next through the queue instead of looping, so that
// stops and engine exits get their turn in between.
void PacketTunnelProvider::waitForListeners(std::uint64_t attempt, Seconds deadline) {
    if (phase_ != Phase::starting || attempt != attempt_) return;
    // The kernel's socket tables are read only once both ports answer: reading them on every
    // poll costs more than the engine's start.
    const pid_t engine = ports_.engine->processIdentifier();
    // An engine that has ended reports why through its exit, on its way here.
    if (engine > 0 && accepts(inbounds_.socksPort) && accepts(inbounds_.httpPort)) {
        // Of the three answers, `other` ends this launch, `engine` leads on to the proof, and
        // `none` falls through to the next poll until the deadline.
        const auto owner = InboundPorts::ownership(engine, {inbounds_.socksPort, inbounds_.httpPort});
        if (owner == InboundPorts::Ownership::other) {
            // Another program, or another tunnel's engine, listens there too: connections would
            // be spread across both.
            relaunchOnFreshPorts("held by another program");
            return;
        }
        if (owner == InboundPorts::Ownership::engine) {
            phase_ = Phase::proving;
            // Set once per launch and not on each try, so that repeated calls of proveNode share
            // one time budget.
            provingSince_ = ports_.mainQueue->now();
            proveNode(attempt);
            return;
        }
    }
    // Looked at after the ports, so that an engine found ready in the last round still counts.
    if (ports_.mainQueue->now() >= deadline) {
        ports_.engine->stop();
        failStart("the proxy engine's inbound did not answer within " + std::to_string(static_cast<int>(readyLimit.count())) + " s");
        return;
    }
    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    ports_.mainQueue->asyncAfter(pollInterval, [weak, attempt, deadline] {
        if (auto self = weak.lock()) self->waitForListeners(attempt, deadline);
    });
}

// The phase stays `starting` throughout, as waitForListeners and engineExited require for the next
// launch.
void PacketTunnelProvider::relaunchOnFreshPorts(const std::string& why) {
    ports_.engine->stop();
    // The count already includes the launch that just failed: with a limit of 3, say, the third
    // failure ends the start.
    if (launches_ >= launchLimit) {
        failStart("the tunnel's local inbound ports were " + why + " on each of " + std::to_string(launchLimit) + " tries");
        return;
    }
    launch(freshInbounds(inbounds_, why));
}

// Brings the probe's answer onto the main queue and drops it if the provider is gone or the
// attempt has moved on, so `answered` has only the phase left to check. Callers make sure
// beforehand that ports_.probe is set.
void PacketTunnelProvider::probe(std::uint64_t attempt, std::function<void(Expected<void, std::string>)> answered) {
    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = ports_.mainQueue;
    ports_.probe->probe(inbounds_.httpPort, probeTimeout,
                        [weak, queue, attempt, answered = std::move(answered)](Expected<void, std::string> result) {
                            queue->async([weak, attempt, answered, result = std::move(result)] {
                                const auto self = weak.lock();
                                if (self && attempt == self->attempt_) answered(result);
                            });
                        });
}

std::string PacketTunnelProvider::withEngineOutput(std::string reason) const {
    const std::string output = ports_.engine->lastOutput();
    return output.empty() ? reason : reason + "; the engine says: " + output;
}

void PacketTunnelProvider::proveNode(std::uint64_t attempt) {
    if (!ports_.probe) {
        failStart("the tunnel has no probe destination to prove the node with");
        return;
    }
    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    probe(attempt, [weak, attempt](const Expected<void, std::string>& result) {
        const auto self = weak.lock();
        if (!self || self->phase_ != Phase::proving) return;
        if (result) {
            self->becomeConnected();
            return;
        }
        const std::shared_ptr<MainQueue>& queue = self->ports_.mainQueue;
        // Another try is made only if the pause ends within the budget. With a time-out of 10 s
        // and a pause of 1 s, say, a failure after 4 s is retried at 5 s, and one after 9 s ends
        // the start. Each try gets the full time-out again, so the whole proof can last nearly
        // twice as long.
        if (queue->now() - self->provingSince_ + startProbePause < probeTimeout) {
            queue->asyncAfter(startProbePause, [weak, attempt] {
                const auto owner = weak.lock();
                if (owner && owner->phase_ == Phase::proving && attempt == owner->attempt_) owner->proveNode(attempt);
            });
            return;
        }
        self->failStart(self->withEngineOutput("the node did not answer through the tunnel: " + result.error()));
    });
}

void PacketTunnelProvider::becomeConnected() {
    TunnelStatus record;
    if (ports_.desktopProxy) {
        // A desktop that does not take the setting does not end the tunnel: the local inbounds
        // still work, so the tunnel comes up marked as degraded, with the reason.
        if (auto applied = ports_.desktopProxy->apply(inbounds_.httpPort, inbounds_.socksPort, excludeLocalNetworks_); !applied) {
            log(applied.error());
            record.degraded = true;
            record.lastReason = applied.error();
        }
    } else {
        record.degraded = true;
        record.lastReason = "the desktop has no proxy setting to steer; only programs pointed at the local inbounds are tunnelled";
    }
    phase_ = Phase::connected;
    // Kept so that probeAnswered can return to exactly this state, including any degradation,
    // after the tunnel was reported stuck.
    connectedRecord_ = record;
    failedProbes_ = 0;
    // Written before the status, so that an application that asks for the record on `connected`
    // gets this one.
    writeRecord(record);
    setStatus(static_cast<int>(VPNStatus::connected));
    scheduleProbe(attempt_);
}

// Books a single round. The next one is booked by probeAnswered, so rounds do not overlap, and the
// chain ends by itself once the phase or the attempt has changed.
void PacketTunnelProvider::scheduleProbe(std::uint64_t attempt) {
    if (!ports_.probe) return;
    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    ports_.mainQueue->asyncAfter(probePeriod, [weak, attempt] {
        const auto self = weak.lock();
        if (!self || self->phase_ != Phase::connected || attempt != self->attempt_) return;
        // A program that joined the engine on its port later (SO_REUSEPORT) takes a share of
        // the desktop's connections: that round fails without a probe.
        const pid_t engine = self->ports_.engine->processIdentifier();
        const LocalInbounds ports = self->inbounds_;
        // Only a foreign listener fails the round here; with `none` the probe still goes out and
        // shows whether the path works.
        if (InboundPorts::ownership(engine, {ports.socksPort, ports.httpPort}) == InboundPorts::Ownership::other) {
            self->probeAnswered(unexpected("another program listens on the tunnel's inbound port " +
                                           std::to_string(ports.socksPort) + " or " + std::to_string(ports.httpPort) + " too"));
            return;
        }
        self->probe(attempt, [weak](const Expected<void, std::string>& result) {
            if (auto owner = weak.lock(); owner && owner->phase_ == Phase::connected) owner->probeAnswered(result);
        });
    });
}

void PacketTunnelProvider::probeAnswered(const Expected<void, std::string>& result) {
    if (result) {
        // A recovery is written only if the tunnel had been reported stuck. With a threshold of 3,
        // say, two failures and then a success leave the record as it was.
        if (failedProbes_ >= failuresBeforeStuck) {
            log("the node answers again after " + std::to_string(failedProbes_) + " failed probes");
            TunnelStatus record = connectedRecord_;
            // A reason from the connected record, such as a missing proxy setting, still applies
            // and takes precedence over the note of recovery.
            if (!record.lastReason) record.lastReason = "the node answers again after " + std::to_string(failedProbes_) + " failed probes";
            writeRecord(record);
        }
        failedProbes_ = 0;
    } else {
        ++failedProbes_;
        const std::string reason = withEngineOutput("the node has not answered " + std::to_string(failedProbes_) +
                                                    " probe" + (failedProbes_ == 1 ? "" : "s") + " in a row: " + result.error());
        log(reason);
        // From the threshold on, each further failure writes the record again with its new count.
        // The phase and the VPN status stay `connected`.
        if (failedProbes_ >= failuresBeforeStuck) writeRecord(stuckRecord(reason));
    }
    // Booked after failures too, so a stuck tunnel goes on being probed and can recover.
    scheduleProbe(attempt_);
}

void PacketTunnelProvider::engineExited(std::uint64_t attempt, int status) {
    // An engine of an earlier tunnel, or one this provider stopped itself, is no news.
    if (attempt != attempt_ || (phase_ != Phase::starting && phase_ != Phase::proving && phase_ != Phase::connected)) return;
    const std::string output = ports_.engine->lastOutput();
    const std::string reason = "the proxy engine stopped (status " + std::to_string(status) + ")" +
                               (output.empty() ? std::string() : ": " + output);
    // The engine's output is what shows a port lost between the check and the bind. Only an exit
    // while starting is retried, on fresh ports; later the same text ends the tunnel.
    if (phase_ == Phase::starting && output.find("address already in use") != std::string::npos) {
        log(reason);
        relaunchOnFreshPorts("taken");
        return;
    }
    if (phase_ != Phase::connected) {
        failStart(reason);
        return;
    }
    // Takes the same path as a failed start; only the log line differs.
    fail("dropped: " + reason, reason);
}

TunnelStatus PacketTunnelProvider::stuckRecord(const std::string& reason) {
    TunnelStatus record;
    record.state = TunnelStatus::State::stuck;
    record.degraded = true;
    record.lastReason = reason;
    return record;
}

void PacketTunnelProvider::failStart(const std::string& reason) { fail("start failed: " + reason, reason); }

void PacketTunnelProvider::fail(const std::string& logLine, const std::string& reason) {
    log(logLine);
    // Must run before the phase becomes `reporting`, in which shutDown returns at once and would
    // leave the engine running.
    shutDown();
    // Status 1 only once the application has read why (or stopped listening): it reads records
    // only while the tunnel runs.
    phase_ = Phase::reporting;
    // Read after shutDown, which raises the number. An earlier reading would make the timer below
    // stale, and the disconnected status would wait for a request, a stop or a new start.
    const std::uint64_t attempt = attempt_;
    writeRecord(stuckRecord(reason));
    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    ports_.mainQueue->asyncAfter(reasonReadLimit, [weak, attempt] {
        if (auto self = weak.lock(); self && attempt == self->attempt_) self->finishReport();
    });
}

// Reached by a status request, the timer, a stop or a new start, whichever comes first; the phase
// check turns the others into no-ops. Raising the attempt keeps a leftover timer from cutting
// short the report of a later tunnel.
void PacketTunnelProvider::finishReport() {
    if (phase_ != Phase::reporting) return;
    phase_ = Phase::idle;
    ++attempt_;
    setStatus(static_cast<int>(VPNStatus::disconnected));
}

void PacketTunnelProvider::stop() {
    // The engine is already down in this phase, so all that is left to do is to send the withheld
    // status.
    if (phase_ == Phase::reporting) {
        finishReport();
        return;
    }
    if (phase_ == Phase::idle || phase_ == Phase::stopping) return;
    setStatus(static_cast<int>(VPNStatus::disconnecting));
    shutDown();
    phase_ = Phase::idle;
    setStatus(static_cast<int>(VPNStatus::disconnected));
}

// Sends no status, as the application's connection is closed. shutDown does nothing when no engine
// runs, and finished() is called in every phase.
void PacketTunnelProvider::applicationGone() {
    if (phase_ != Phase::idle && phase_ != Phase::reporting) log("the application closed its connection; stopping");
    shutDown();
    phase_ = Phase::idle;
    ports_.finished();
}

void PacketTunnelProvider::terminate(int signal) {
    log("ended by signal " + std::to_string(signal) + "; stopping");
    // Taken before shutDown changes the phase. `reporting` counts as running too, because its
    // disconnected status is still owed.
    const bool running = phase_ != Phase::idle;
    shutDown();
    phase_ = Phase::idle;
    if (running) setStatus(static_cast<int>(VPNStatus::disconnected));
    ports_.finished();
}

void PacketTunnelProvider::shutDown() {
    if (phase_ == Phase::idle || phase_ == Phase::reporting) return;
    phase_ = Phase::stopping;
    // Makes callbacks still under way stale, among them the exit notice of the engine stopped
    // next, which would otherwise be taken for a failure.
    ++attempt_;
    // Also reached when the engine never started, for instance after a failed translation, so stop
    // has to tolerate that.
    ports_.engine->stop();
    if (ports_.desktopProxy) {
        // Runs even if the proxy setting was never applied. A failure is only logged, and the
        // shutdown goes on.
        if (auto restored = ports_.desktopProxy->restore(); !restored) log(restored.error());
    }
}

void PacketTunnelProvider::handleMessage(std::uint64_t id, const Bytes& message) {
    if (message == TunnelShared::statusRequestMessage() && record_) {
        const std::string text = json::serialize(record_->encode());
        // Sent before finishReport announces the end, so that the reason goes out ahead of the
        // disconnected status.
        ports_.sendReply(id, Bytes(text.begin(), text.end()));
        // The record that says why the tunnel stops has been read.
        if (phase_ == Phase::reporting) finishReport();
        return;
    }
    // Each message gets a reply: an empty one answers an unknown message, and also a status
    // request made before the first record of a start.
    ports_.sendReply(id, std::nullopt);
}

}  // namespace norv
