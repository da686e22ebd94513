// The VPN manager's state, its failure exit and the connect road up to the hand-over to
// saveAndStart (VPNManagerStart.cpp); following the tunnel is in VPNManagerStatus.cpp.
#include "tunnel/VPNManager.h"

#include <utility>

#include "foundation/Json.h"
#include "foundation/LogText.h"
#include "tunnel/FailoverConfig.h"
#include "tunnel/ProviderConfiguration.h"
#include "tunnel/SDKFiles.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"
#include "tunnel/TunnelNotifier.h"
#include "tunnel/TunnelShared.h"
#include "tunnel/VPNCredentials.h"
#include "tunnel/VPNProtocol.h"
#include "tunnel_config/XConstant.h"

namespace norv {

namespace {

// Becomes `lastError` while the state is disconnected but `wantsConnected_` is still set, unlike
// the messages that go through `fail`.
constexpr std::string_view approvalNeeded = "approval_needed";
constexpr std::string_view wireGuardRefused = "wireguard: not on Mac yet";

// The pointer refers into `object`, so it is usable only while that object lives unchanged. A key
// that holds JSON null still gives a pointer; only a missing key or a non-object gives nullptr.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A text member, even empty; none when missing or not text.
std::optional<std::string> text(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Treats an empty text like a missing one, so callers leave the part out instead of writing an
// empty value.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, std::string_view key) {
    std::optional<std::string> value = text(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The "protocol" value as the page sent it, for the failure message: a text unchanged, a number
// in decimal, anything else as its JSON text.
std::string sentProtocol(const nlohmann::json& server) {
    const nlohmann::json* value = member(server, "protocol");
    // A missing key reads "missing", while a key present with JSON null reaches the last line and
    // reads "null".
    if (!value) return "missing";
    if (value->is_string()) return value->get<std::string>();
    return json::serialize(*value);
}

}  // namespace

std::string_view VPNManager::rawValue(State state) {
    switch (state) {
        case State::disconnected: return "disconnected";
        case State::connecting: return "connecting";
        case State::connected: return "connected";
        case State::disconnecting: return "disconnecting";
    }
    // Reached only by a value outside the enumerators.
    return "disconnected";
}

std::optional<VPNManager::State> VPNManager::stateFromRawValue(std::string_view rawValue) {
    // Searches through `rawValue`, so the texts are kept in one place and both directions agree.
    // The match is exact: "Connected" gives none.
    for (State state : {State::disconnected, State::connecting, State::connected, State::disconnecting}) {
        if (VPNManager::rawValue(state) == rawValue) return state;
    }
    return std::nullopt;
}

VPNManager::VPNManager(Ports ports) : ports_(std::move(ports)) {}

VPNManager::~VPNManager() = default;

// Lines carry the page's server names and the errors made of them: escaped and cut, so that a
// name cannot start a line of its own.
void VPNManager::log(std::string_view line) const { ports_.log->line(LogText::outside(line, LogText::lineLimit)); }

// Callers update `lastError_` and the other fields first, because both the log line and the
// synchronous callback read them.
void VPNManager::setState(State state) {
    const State old = state_;
    state_ = state;
    // Only the log line depends on this test. Going from connecting to connecting without an error
    // logs nothing, yet the callback still runs.
    if (old != state || lastError_) {
        std::string line = "[VPN] state=";
        line += rawValue(state);
        line += " ";
        if (lastError_) line += "error=" + *lastError_;
        log(line);
    }
    // A copy: the callback may replace itself.
    if (ChangeCallback callback = onChange) callback(*this);
}

// Ends the attempt without touching the generation: clearing `wantsConnected_` is enough for
// `isCurrent` to turn away its remaining callbacks. `setState` comes last, so that `onChange` sees
// the finished failure and nothing here overwrites what the callback does.
void VPNManager::fail(const std::string& message) {
    log("[VPN] error: " + message);
    wantsConnected_ = false;
    awaitingStart_ = false;
    pendingStart_ = nullptr;
    lastError_ = message;
    destinationId_.reset();
    setState(State::disconnected);
}

std::string VPNManager::label(const nlohmann::json& server) {
    // `text` accepts an empty city, so the name is used only when the city is missing or not a
    // text. City "Oslo" with code "NO" gives "Oslo (NO)".
    std::string first = text(server, "city").value_or(text(server, "name").value_or("?"));
    std::string result = first;
    if (std::optional<std::string> code = nonEmptyText(server, "code")) result += " (" + *code + ")";
    if (std::optional<std::string> address = nonEmptyText(server, "address")) result += " " + *address;
    return result;
}

// Both tests are needed: the number turns away attempts replaced by a later connect, the flag
// those ended by `fail`, which leaves the number as it was.
bool VPNManager::isCurrent(std::int64_t generation) const {
    return wantsConnected_ && connectGeneration_ == generation;
}

void VPNManager::removeSharedStatus() {
    if (auto suite = ports_.userDefaults->suite(XConstant::suiteName)) suite->remove(TunnelShared::statusKey);
}

// Protocol and credentials are checked before any field is set for the new attempt. A rejected
// request still goes through `fail`, so it also ends an earlier attempt that was waiting.
void VPNManager::connect(const nlohmann::json& credentials, const nlohmann::json& server,
                         std::optional<std::string> destinationId, std::optional<nlohmann::json> failover) {
    const std::string serverLabel = label(server);

    std::optional<VPNProtocol> protocol = VPNProtocol::fromServer(server);
    if (!protocol) {
        fail(serverLabel + ": server.protocol is " + sentProtocol(server) + "; expected WIREGUARD or V2RAY");
        return;
    }
    const TunnelEngine engine = TunnelEngine::current();
    // Refused before the credentials are looked at. The server's label goes to the log only;
    // `lastError` gets the fixed text.
    if (*protocol == VPNProtocol::wireGuard) {
        log("[VPN] connect WIREGUARD " + serverLabel + ": not on Mac yet");
        fail(std::string(wireGuardRefused));
        return;
    }

    // Shared and const because the callbacks and the stored `pendingStart_` hold the same
    // specification; copying them copies only the pointer.
    std::shared_ptr<const TunnelSpec> tunnelSpec;
    const std::string credentialFailure = "bad V2RAY credentials for " + serverLabel + ": ";
    if (engine == TunnelEngine::legacy) {
        auto converted = VPNCredentials::xrayConfiguration(credentials);
        if (!converted) {
            fail(credentialFailure + converted.error().description());
            return;
        }
        tunnelSpec = std::make_shared<const TunnelSpec>(
            TunnelSpec{TunnelSpec::Xray{std::move(converted->model), std::move(converted->endpoint)}});
    } else {
        auto file = SDKFiles::xray(credentials);
        if (!file) {
            fail(credentialFailure + file.error().description());
            return;
        }
        tunnelSpec = std::make_shared<const TunnelSpec>(TunnelSpec{
            TunnelSpec::Sdk{std::move(*file), std::string(TunnelEngine::sdkProviderBundleIdentifier), true}});
    }

    // A key is added only when there is a value for it, so absence is never written as an empty
    // text.
    ProviderConfigurationDictionary options;
    if (auto address = nonEmptyText(server, "address")) {
        options.insert_or_assign(std::string(ProviderConfiguration::nodeAddressKey), *address);
    }
    if (auto name = nonEmptyText(server, "name")) {
        options.insert_or_assign(std::string(ProviderConfiguration::serverNameKey), *name);
    }
    // A missing or unusable failover record does not stop the connect; it only leaves the key out
    // of the options.
    std::optional<FailoverConfig> failoverConfig = FailoverConfig::fromDictionary(failover ? &*failover : nullptr);
    if (failoverConfig) {
        options.insert_or_assign(std::string(ProviderConfiguration::failoverKey), failoverConfig->dictionary());
    }
    // Tells a record that was sent but could not be used from one that was never sent.
    const std::string failoverNote = failoverConfig ? "on" : failover ? "unusable payload, ignored" : "absent";

    // Must come before `destinationId` is moved into its field below.
    log("[VPN] connect V2RAY " + serverLabel + " endpoint=" + tunnelSpec->endpoint() +
        " destination=" + destinationId.value_or("-") + " failover=" + failoverNote);

    // Not awaited: the answer only shows in the log.
    TunnelNotifier::requestAuthorizationIfNeeded(ports_.userNotifications, ports_.log);
    removeSharedStatus();

    // All fields of the new attempt are set before `setState`, whose callback may read any of
    // them. Resetting `lastError_` also keeps the previous failure out of the log line.
    tunnelStatus_.reset();
    destinationId_ = std::move(destinationId);
    serverLabel_ = serverLabel;
    lastError_.reset();
    wantsConnected_ = true;
    awaitingStart_ = true;
    setState(State::connecting);

    // Taken before `ensureActive`, whose callbacks carry it. If the counter goes from 4 to 5,
    // callbacks holding 4 stop at `isCurrent`.
    const std::int64_t generation = ++connectGeneration_;
    std::weak_ptr<VPNManager> weak = weak_from_this();
    ports_.systemExtension->ensureActive(
        [weak, generation] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            // The attempt stays wanted: it goes on by itself once the user approves.
            self->lastError_ = std::string(approvalNeeded);
            // Not `fail`, which would clear `wantsConnected_` and make the outcome callback below
            // return early.
            self->setState(State::disconnected);
        },
        [weak, generation, tunnelSpec, options, serverLabel](const SystemExtension::Outcome& outcome) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(generation)) return;
            if (!outcome.isReady()) {
                self->fail(outcome.failureText());
                return;
            }
            // True after the approval callback has shown disconnected: the approval text is
            // cleared and connecting is shown again. Without that detour the state is still
            // connecting, and no second change is announced.
            if (self->state_ != State::connecting) {
                self->lastError_.reset();
                self->setState(State::connecting);
            }
            self->proceed(tunnelSpec, options, serverLabel, generation);
        });
}

void VPNManager::proceed(std::shared_ptr<const TunnelSpec> tunnelSpec, ProviderConfigurationDictionary options,
                         const std::string& serverLabel, std::int64_t generation) {
    // `start` may be stored in `pendingStart_`, a member of this object; a strong pointer in it
    // would keep the manager alive through itself.
    std::weak_ptr<VPNManager> weak = weak_from_this();
    auto start = [weak, tunnelSpec = std::move(tunnelSpec), options = std::move(options), generation] {
        if (auto self = weak.lock()) self->saveAndStart(tunnelSpec, options, generation);
    };
    const VPNStatus status = connectionStatus();
    // Disconnecting counts as running, so a tunnel that is still going down is waited for as well.
    // Without a loaded manager there is nothing to stop, and the start is immediate.
    const bool running = manager_ && (status == VPNStatus::connected || status == VPNStatus::connecting ||
                                      status == VPNStatus::reasserting || status == VPNStatus::disconnecting);
    if (!running) {
        start();
        return;
    }
    log("[VPN] tunnel is " + std::to_string(static_cast<int>(status)) + "; stopping before switching to " +
        serverLabel);
    // Runs when the old tunnel reports that it stopped; a later attempt replaces it.
    pendingStart_ = std::move(start);
    // Called after `pendingStart_` is stored, so that the start is already in place whenever the
    // stop is reported.
    manager_->connection()->stopVPNTunnel();
}

}  // namespace norv
