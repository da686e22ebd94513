// Following the system's status of the tunnel and the tunnel's own status reports, refreshing
// the configuration, and the user's disconnect.
#include <string>
#include <utility>

#include "tunnel/TunnelNotifier.h"
#include "tunnel/TunnelShared.h"
#include "tunnel/TunnelStatusStore.h"
#include "tunnel/VPNManager.h"

namespace norv {

namespace {

// Disconnecting belongs neither here nor in isStopped: its status reports are no longer fetched,
// yet disconnect still asks such a tunnel to stop.
bool isUp(VPNStatus status) {
    return status == VPNStatus::connecting || status == VPNStatus::connected || status == VPNStatus::reasserting;
}

bool isStopped(VPNStatus status) { return status == VPNStatus::invalid || status == VPNStatus::disconnected; }

}  // namespace

// The observers are installed after construction because weak_from_this gives a usable pointer
// only once a shared_ptr owns the object.
std::shared_ptr<VPNManager> VPNManager::create(Ports ports) {
    std::shared_ptr<VPNManager> manager(new VPNManager(std::move(ports)));
    manager->install();
    return manager;
}

void VPNManager::install() {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    NotificationCenter& center = *ports_.notificationCenter;
    statusToken_ = center.addObserver(NotificationNames::vpnStatusDidChange, nullptr, [weak](const void* object) {
        auto self = weak.lock();
        // Until the first load completes there is no manager, and notifications are ignored; the
        // refresh at the end of install reads the status once the load is done.
        if (!self || !self->manager_) return;
        std::shared_ptr<VPNConnection> connection = self->manager_->connection();
        // The very connection held, not one that merely looks the same.
        if (!connection || object != static_cast<const void*>(connection.get())) return;
        self->statusDidChange(connection->status());
    });
    didBecomeActiveToken_ = center.addObserver(NotificationNames::applicationDidBecomeActive, nullptr,
                                               [weak](const void*) {
                                                   if (auto self = weak.lock()) self->refresh();
                                               });
    TunnelStatusStore::observeChanges(*ports_.darwinNotify, ports_.mainQueue, [weak] {
        if (auto self = weak.lock()) self->tunnelStatusDidChange();
    });
    refresh();
}

VPNStatus VPNManager::connectionStatus() const {
    if (!manager_) return VPNStatus::invalid;
    std::shared_ptr<VPNConnection> connection = manager_->connection();
    return connection ? connection->status() : VPNStatus::invalid;
}

// The status read after loading takes the same road as a notification, so a tunnel that was
// already running at launch, or that changed while the application was inactive, shows in the
// state.
void VPNManager::refresh() {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    loadManager([weak](Expected<std::shared_ptr<TunnelProviderManager>, PlatformError> loaded) {
        auto self = weak.lock();
        if (!self) return;
        if (!loaded) self->fail("load: " + loaded.error().localizedDescription);
        // After a failed load, the configuration held before.
        if (self->manager_) self->statusDidChange(self->connectionStatus());
    });
}

// Maps the system's status to the manager's state and decides what a stop means: the cue for a
// waiting start, an expected step of a switch, a failure, or a plain end. The stop time is
// recorded only if the state was not already disconnected, so repeated reports without a tunnel do
// not prolong the restart pause.
void VPNManager::statusDidChange(VPNStatus status) {
    const std::string number = std::to_string(static_cast<int>(status));
    // While the new start is still to come, an up status can only be the old tunnel's. Reporting
    // it would show connected for a destination not yet reached.
    if (awaitingStart_ && isUp(status)) {
        log("[VPN] NEVPNStatus " + number + " from the tunnel being replaced: not reported");
        return;
    }
    log("[VPN] NEVPNStatus " + number);
    if (isUp(status)) {
        fetchTunnelStatus();
    } else {
        tunnelStatus_.reset();
    }

    switch (status) {
        case VPNStatus::connected:
            lastError_.reset();
            setState(State::connected);
            return;
        case VPNStatus::connecting:
        case VPNStatus::reasserting:
            setState(State::connecting);
            return;
        case VPNStatus::disconnecting:
            setState(State::disconnecting);
            return;
        case VPNStatus::invalid:
        case VPNStatus::disconnected:
            break;
        // Covers status values the system may add that are not named here.
        default:
            setState(State::disconnected);
            return;
    }

    // The tunnel stopped.
    if (state_ != State::disconnected) stoppedAt_ = ports_.mainQueue->now();
    // Moved out and cleared before it runs, so a second stop report cannot start it twice. The
    // null assignment is needed because a moved-from function is left in an unspecified state.
    if (pendingStart_) {
        std::function<void()> start = std::move(pendingStart_);
        pendingStart_ = nullptr;
        setState(State::connecting);
        start();
        return;
    }
    // The tunnel stopped although it was wanted. A stop from connecting is reported as a failed
    // start, one from connected as a drop, and either ends the attempt; nothing reconnects here.
    // After the user's disconnect wantsConnected_ is already false, so no error is set.
    if (wantsConnected_) {
        // The old tunnel of an attempt whose start is still to come.
        if (awaitingStart_) return;
        if (state_ == State::connecting || state_ == State::connected) {
            lastError_ = state_ == State::connecting ? "tunnel failed to start" : "tunnel dropped";
            wantsConnected_ = false;
        }
    }
    if (!wantsConnected_) destinationId_.reset();
    setState(State::disconnected);
}

// A Darwin notification carries no data, so it only prompts a request for the record. The callback
// runs at once with the record held so far; applyTunnelStatus calls it again if the reply brings a
// different one.
void VPNManager::tunnelStatusDidChange() {
    if (isUp(connectionStatus())) {
        fetchTunnelStatus();
    } else {
        tunnelStatus_.reset();
    }
    if (ChangeCallback callback = onChange) callback(*this);
}

// Asks the tunnel provider for its status record. The reply is decoded where it arrives and then
// passed to the main queue, the only place where the manager's fields may be touched. Without a
// manager or a provider session nothing is sent.
void VPNManager::fetchTunnelStatus() {
    if (!manager_) return;
    auto session = std::dynamic_pointer_cast<TunnelProviderSession>(manager_->connection());
    if (!session) return;
    std::weak_ptr<VPNManager> weak = weak_from_this();
    std::weak_ptr<MainQueue> queue = ports_.mainQueue;
    auto sent = session->sendProviderMessage(TunnelShared::statusRequestMessage(), [weak, queue](std::optional<Bytes> reply) {
        // On the platform's thread: decode here, touch nothing of the manager.
        std::optional<TunnelStatus> record;
        if (reply) record = TunnelStatus::fromJson(toString(*reply));
        auto target = queue.lock();
        if (!target) return;
        target->async([weak, record = std::move(record)] {
            if (auto self = weak.lock()) self->applyTunnelStatus(record);
        });
    });
    if (!sent) log("[VPN] status request not sent: " + sent.error().localizedDescription);
}

// Acts on changes, not on each report. Going from another state to stuck posts the notification
// once; a further stuck record that differs in detail updates the fields without posting again.
// Going from stuck to healthy withdraws it. An equal record ends early, without a callback.
void VPNManager::applyTunnelStatus(std::optional<TunnelStatus> record) {
    if (!record) return;
    // A reply that arrives after the tunnel went down is dropped.
    if (!isUp(connectionStatus())) return;
    // Read before the new record replaces the old one, as the comparison below needs both.
    const bool wasStuck = tunnelStatus_ && tunnelStatus_->state == TunnelStatus::State::stuck;
    if (tunnelStatus_ && *tunnelStatus_ == *record) return;
    tunnelStatus_ = std::move(record);
    if (tunnelStatus_->state == TunnelStatus::State::stuck && !wasStuck) {
        TunnelNotifier::postStuck(*ports_.userNotifications,
                                  [log = ports_.log](const std::string& text) { log->line("[VPN] " + text); });
    } else if (tunnelStatus_->state == TunnelStatus::State::healthy && wasStuck) {
        ports_.userNotifications->removeDeliveredNotifications({std::string(TunnelNotifier::stuckIdentifier)});
    }
    if (ChangeCallback callback = onChange) callback(*this);
}

// The attempt is dropped before the tunnel is asked to stop. Otherwise the stop report would run a
// start left waiting by a switch, or be shown as a dropped tunnel. The new generation number also
// silences callbacks of a connect still in progress.
void VPNManager::disconnect() {
    wantsConnected_ = false;
    ++connectGeneration_;
    awaitingStart_ = false;
    pendingStart_ = nullptr;
    lastError_.reset();
    removeSharedStatus();
    tunnelStatus_.reset();
    if (manager_ && !isStopped(connectionStatus())) {
        log("[VPN] disconnect");
        setState(State::disconnecting);
        // The state reaches disconnected when the system reports the stop.
        manager_->connection()->stopVPNTunnel();
        return;
    }
    setState(State::disconnected);
}

}  // namespace norv
