#include "provider/PacketTunnelProvider.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "adapters/linux/system/FileDescriptor.h"
#include "foundation/Json.h"
#include "provider/NodeSecurityProbe.h"
#include "tunnel/SDKFiles.h"
#include "tunnel/TunnelShared.h"

namespace norv {
namespace {

constexpr Seconds pollInterval{0.005};

const std::string* textValue(const ProviderConfigurationDictionary& configuration, std::string_view key) {
    const auto found = configuration.find(key);
    return found == configuration.end() ? nullptr : std::get_if<std::string>(&found->second);
}

bool accepts(std::uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return socket.valid() && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::shared_ptr<PacketTunnelProvider> PacketTunnelProvider::create(Engine engine, Ports ports) {
    return std::shared_ptr<PacketTunnelProvider>(new PacketTunnelProvider(engine, std::move(ports)));
}

PacketTunnelProvider::PacketTunnelProvider(Engine engine, Ports ports) : engine_(engine), ports_(std::move(ports)) {}

void PacketTunnelProvider::log(const std::string& line) const { ports_.log->line("[tunnel] " + line); }

void PacketTunnelProvider::setStatus(int status) {
    log("status " + std::to_string(status));
    ports_.sendStatus(status);
}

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
        if (const auto servers = configuration.find("dns"); servers != configuration.end()) {
            if (const auto* list = std::get_if<std::vector<std::string>>(&servers->second)) dns = *list;
        }
        return EngineConfiguration::fromLegacy(*model, dns, inbounds);
    }
    const auto found = configuration.find(SDKFiles::profileKey);
    const Bytes* file = found == configuration.end() ? nullptr : std::get_if<Bytes>(&found->second);
    if (!file) return unexpected("the provider configuration has no \"" + std::string(SDKFiles::profileKey) + "\"");
    return EngineConfiguration::fromSdkFile(*file, inbounds,
                                            [](const NodeSecurityQuestion& question) { return NodeSecurityProbe::detect(question); });
}

void PacketTunnelProvider::start(const TunnelProviderProtocol& protocol, const VPNStartOptions& options) {
    if (phase_ != Phase::idle) return;
    phase_ = Phase::starting;
    const std::uint64_t attempt = ++attempt_;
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

    inbounds_ = ports_.inbounds();
    if (inbounds_.socksPort == 0 || inbounds_.httpPort == 0) {
        failStart("the tunnel's local inbound port is out of range");
        return;
    }
    auto translated = translate(protocol, inbounds_);
    if (!translated) {
        failStart(translated.error());
        return;
    }
    for (const auto& note : translated->notes) log(note);
    log("engine outbound to " + translated->endpoint + "; SOCKS5 127.0.0.1:" + std::to_string(inbounds_.socksPort) +
        ", HTTP 127.0.0.1:" + std::to_string(inbounds_.httpPort));

    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = ports_.mainQueue;
    auto started = ports_.engine->start(json::serialize(translated->document), [weak, queue, attempt](int status) {
        queue->async([weak, attempt, status] {
            if (auto self = weak.lock()) self->engineExited(attempt, status);
        });
    });
    if (!started) {
        failStart(started.error());
        return;
    }
    waitForInbound(attempt, ports_.mainQueue->now() + readyLimit);
}

void PacketTunnelProvider::waitForInbound(std::uint64_t attempt, Seconds deadline) {
    if (phase_ != Phase::starting || attempt != attempt_) return;
    if (accepts(inbounds_.socksPort) && accepts(inbounds_.httpPort)) {
        becomeConnected();
        return;
    }
    if (ports_.mainQueue->now() >= deadline) {
        ports_.engine->stop();
        failStart("the proxy engine's inbound did not answer within " + std::to_string(static_cast<int>(readyLimit.count())) + " s");
        return;
    }
    std::weak_ptr<PacketTunnelProvider> weak = weak_from_this();
    ports_.mainQueue->asyncAfter(pollInterval, [weak, attempt, deadline] {
        if (auto self = weak.lock()) self->waitForInbound(attempt, deadline);
    });
}

void PacketTunnelProvider::becomeConnected() {
    TunnelStatus record;
    if (ports_.desktopProxy) {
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
    writeRecord(record);
    setStatus(static_cast<int>(VPNStatus::connected));
}

void PacketTunnelProvider::engineExited(std::uint64_t attempt, int status) {
    // An engine of an earlier tunnel, or one this provider stopped itself, is no news.
    if (attempt != attempt_ || (phase_ != Phase::starting && phase_ != Phase::connected)) return;
    const std::string output = ports_.engine->lastOutput();
    const std::string reason = "the proxy engine stopped (status " + std::to_string(status) + ")" +
                               (output.empty() ? std::string() : ": " + output);
    log(reason);
    if (phase_ == Phase::starting) {
        failStart(reason);
        return;
    }
    shutDown(true, stuckRecord(reason));
}

TunnelStatus PacketTunnelProvider::stuckRecord(const std::string& reason) {
    TunnelStatus record;
    record.state = TunnelStatus::State::stuck;
    record.degraded = true;
    record.lastReason = reason;
    return record;
}

void PacketTunnelProvider::failStart(const std::string& reason) {
    log("start failed: " + reason);
    shutDown(true, stuckRecord(reason));
}

void PacketTunnelProvider::stop() {
    if (phase_ != Phase::starting && phase_ != Phase::connected) return;
    setStatus(static_cast<int>(VPNStatus::disconnecting));
    shutDown(true);
}

void PacketTunnelProvider::applicationGone() {
    if (phase_ == Phase::starting || phase_ == Phase::connected) {
        log("the application closed its connection; stopping");
        shutDown(false);
    }
    ports_.finished();
}

void PacketTunnelProvider::shutDown(bool tellApplication, std::optional<TunnelStatus> finalRecord) {
    phase_ = Phase::stopping;
    ports_.engine->stop();
    if (ports_.desktopProxy) {
        if (auto restored = ports_.desktopProxy->restore(); !restored) log(restored.error());
    }
    phase_ = Phase::idle;
    // The stop first, then the record that says why: a status request made on the record's
    // signal finds the tunnel down, as it is.
    if (tellApplication) setStatus(static_cast<int>(VPNStatus::disconnected));
    if (finalRecord) writeRecord(*finalRecord);
}

void PacketTunnelProvider::handleMessage(std::uint64_t id, const Bytes& message) {
    if (message == TunnelShared::statusRequestMessage() && record_) {
        const std::string text = json::serialize(record_->encode());
        ports_.sendReply(id, Bytes(text.begin(), text.end()));
        return;
    }
    ports_.sendReply(id, std::nullopt);
}

}  // namespace norv
