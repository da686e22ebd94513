/*
 * Keeps the application's VPN configurations and gives each saved one a single connection object.
 * A manager edits a private copy of a configuration; its save, load and remove operations run
 * later on the main queue and work against the preferences file. All managers share one state with
 * the environment and the connections by identifier, and that state lives as long as the extension
 * or a manager does. A new manager starts with a connection of its own, which joins the shared
 * ones at its first save.
 */
#include "adapters/linux/networkextension/LinuxNetworkExtension.h"

#include <algorithm>

#include "foundation/Uuid.h"

namespace norv {

namespace {

PlatformError readWriteError(const std::string& description) {
    return PlatformError{std::string(NEVPNErrorDomain), 5, description};
}

// Whether the preferences hold the configuration as it stands already: a save then writes
// nothing, so that a connect whose configuration is unchanged needs no writable profile.
bool holdsAlready(const VPNPreferencesFile& preferences, const StoredVPNConfiguration& configuration) {
    // An unreadable file counts as not holding the configuration, so the save is attempted and
    // reports its own error.
    const auto stored = preferences.load();
    if (!stored) return false;
    return std::any_of(stored->begin(), stored->end(), [&](const StoredVPNConfiguration& entry) {
        return entry.identifier == configuration.identifier && entry.localizedDescription == configuration.localizedDescription &&
               entry.enabled == configuration.enabled && entry.onDemandEnabled == configuration.onDemandEnabled &&
               entry.protocol == configuration.protocol;
    });
}

}  // namespace

// Connections are created on demand and their entries are not erased here, even when a
// configuration is removed. That way a manager still holding the connection and one from a later
// load agree on the same object.
struct LinuxNetworkExtension::Shared {
    LinuxTunnelConnection::Environment environment;
    std::map<std::string, std::shared_ptr<LinuxTunnelConnection>> connections;

    std::shared_ptr<LinuxTunnelConnection> connection(const std::string& identifier) {
        // The lookup inserts an empty pointer for an unknown identifier; as a reference into the
        // map, the assignment below fills that same entry.
        auto& connection = connections[identifier];
        if (!connection) connection = std::make_shared<LinuxTunnelConnection>(environment, identifier);
        return connection;
    }
};

namespace {

// The setters touch only `stored_`. Nothing reaches the file, or another manager of the same
// configuration, before `saveToPreferences`, and a successful `loadFromPreferences` overwrites
// unsaved edits.
class Manager final : public TunnelProviderManager {
public:
    Manager(std::shared_ptr<LinuxNetworkExtension::Shared> shared, StoredVPNConfiguration stored,
            std::shared_ptr<LinuxTunnelConnection> connection)
        : shared_(std::move(shared)), stored_(std::move(stored)), connection_(std::move(connection)) {}

    std::optional<TunnelProviderProtocol> protocolConfiguration() const override { return stored_.protocol; }
    void setProtocolConfiguration(TunnelProviderProtocol protocol) override { stored_.protocol = std::move(protocol); }
    std::string localizedDescription() const override { return stored_.localizedDescription; }
    void setLocalizedDescription(std::string_view description) override { stored_.localizedDescription = description; }
    bool isEnabled() const override { return stored_.enabled; }
    void setEnabled(bool enabled) override { stored_.enabled = enabled; }
    bool isOnDemandEnabled() const override { return stored_.onDemandEnabled; }
    void setOnDemandEnabled(bool enabled) override { stored_.onDemandEnabled = enabled; }
    bool hasOnDemandRules() const override { return false; }
    void clearOnDemandRules() override {}

    void saveToPreferences(Completion completion) override {
        answer(std::move(completion), [this]() -> std::optional<PlatformError> {
            // The first save picks the identifier and later saves reuse it. It stays set even if
            // writing fails, so a retry stores the same configuration rather than a second one.
            if (stored_.identifier.empty()) stored_.identifier = Uuid::random().uuidString();
            if (!holdsAlready(*shared_->environment.preferences, stored_)) {
                if (auto stored = shared_->environment.preferences->save(stored_); !stored) return readWriteError(stored.error());
            }
            // Also reached when nothing had to be written, since the connection may still have to
            // be registered or marked as saved.
            registerConnection();
            return std::nullopt;
        });
    }

    void loadFromPreferences(Completion completion) override {
        answer(std::move(completion), [this]() -> std::optional<PlatformError> {
            auto configurations = shared_->environment.preferences->load();
            if (!configurations) return readWriteError(configurations.error());
            for (const auto& configuration : *configurations) {
                // A manager that was never saved has an empty identifier; it must match no entry,
                // so it ends in the error below.
                if (!stored_.identifier.empty() && configuration.identifier == stored_.identifier) {
                    stored_ = configuration;
                    return std::nullopt;
                }
            }
            return PlatformError{std::string(NEVPNErrorDomain), 1, "The VPN configuration is not in the preferences."};
        });
    }

    void removeFromPreferences(Completion completion) override {
        answer(std::move(completion), [this]() -> std::optional<PlatformError> {
            if (auto removed = shared_->environment.preferences->remove(stored_.identifier); !removed) {
                return readWriteError(removed.error());
            }
            // The connection hears of the removal only after the file has changed: when removing
            // fails, the tunnel keeps running and its status stays as it was.
            connection_->removed();
            return std::nullopt;
        });
    }

    std::shared_ptr<VPNConnection> connection() const override { return connection_; }

private:
    // The saved configuration's connection is the one every later load hands out.
    void registerConnection() {
        // If the identifier has no connection yet, this manager's own becomes the shared one;
        // otherwise the manager drops its own and adopts the registered one. For example, a
        // manager from `makeManager` registers its connection at the first save, and the next
        // `loadAllFromPreferences` hands out that same object.
        auto& registered = shared_->connections[stored_.identifier];
        if (!registered) registered = connection_;
        connection_ = registered;
        connection_->saved(stored_.identifier);
    }

    template <typename Work>
    void answer(Completion completion, Work work) {
        // Holding the manager keeps it alive until its answer, as the platform's objects are.
        auto self = std::static_pointer_cast<Manager>(shared_from_this_());
        // `work` captures a bare `this`, which is valid only because `self` travels in the same
        // closure. The work runs when the queue reaches it, so it sees setter calls made after the
        // operation was requested.
        shared_->environment.mainQueue->async([self, completion = std::move(completion), work = std::move(work)] {
            auto error = work();
            if (completion) completion(std::move(error));
        });
    }
    std::shared_ptr<TunnelProviderManager> shared_from_this_() { return self_.lock(); }

public:
    // Weak, because a strong pointer to itself would keep the manager alive forever.
    // `makeManagerObject` sets it right after construction, and `answer` depends on it, so
    // managers have to be made there.
    std::weak_ptr<TunnelProviderManager> self_;

private:
    std::shared_ptr<LinuxNetworkExtension::Shared> shared_;
    StoredVPNConfiguration stored_;
    std::shared_ptr<LinuxTunnelConnection> connection_;
};

std::shared_ptr<TunnelProviderManager> makeManagerObject(std::shared_ptr<LinuxNetworkExtension::Shared> shared,
                                                         StoredVPNConfiguration stored,
                                                         std::shared_ptr<LinuxTunnelConnection> connection) {
    auto manager = std::make_shared<Manager>(std::move(shared), std::move(stored), std::move(connection));
    manager->self_ = manager;
    return manager;
}

}  // namespace

LinuxNetworkExtension::LinuxNetworkExtension(LinuxTunnelConnection::Environment environment)
    : shared_(std::make_shared<Shared>(Shared{std::move(environment), {}})) {}

LinuxNetworkExtension::~LinuxNetworkExtension() = default;

void LinuxNetworkExtension::loadAllFromPreferences(LoadAllCompletion completion) {
    // The closure holds the shared state and not the extension, so the answer still comes if the
    // extension is destroyed first.
    shared_->environment.mainQueue->async([shared = shared_, completion = std::move(completion)] {
        auto configurations = shared->environment.preferences->load();
        if (!configurations) {
            completion(unexpected(readWriteError(configurations.error())));
            return;
        }
        Managers managers;
        for (auto& configuration : *configurations) {
            // The connection is looked up before the configuration is moved into the manager, as
            // the move may empty the identifier.
            auto connection = shared->connection(configuration.identifier);
            managers.push_back(makeManagerObject(shared, std::move(configuration), std::move(connection)));
        }
        completion(std::move(managers));
    });
}

std::shared_ptr<TunnelProviderManager> LinuxNetworkExtension::makeManager() {
    // Without an identifier the connection starts as invalid and refuses to start a tunnel until a
    // save gives it one.
    return makeManagerObject(shared_, StoredVPNConfiguration{},
                             std::make_shared<LinuxTunnelConnection>(shared_->environment, std::nullopt));
}

}  // namespace norv
