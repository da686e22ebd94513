// Installing the tunnel configuration in the system's preferences and starting the tunnel.
#include <algorithm>
#include <array>
#include <utility>

#include "tunnel/ProviderConfiguration.h"
#include "tunnel/TunnelEngine.h"
#include "tunnel/VPNManager.h"

namespace norv {

namespace {

// A new start waits this long after the last stop of a tunnel, so that the provider of the old
// one has gone before the new one comes up.
constexpr Seconds restartPause{1.5};

// Indexed by the NEVPNError code minus one, so the order must follow the codes 1 to 6. Each text
// begins with a colon because describe puts the name of the failed step in front.
constexpr std::array<std::string_view, 6> vpnErrorTexts = {
    ": VPN configuration invalid",
    ": VPN configuration disabled",
    ": VPN connection failed",
    ": VPN configuration stale",
    ": VPN configuration not allowed (user declined the VPN prompt, or the profile is not permitted)",
    ": VPN configuration unknown",
};

// Matches by the provider's bundle identifier, against the whole set of identifiers and not just
// the current engine's. A configuration without a provider protocol or identifier does not count
// as own, so loadManager neither uses nor removes it.
bool isOwnConfiguration(const TunnelProviderManager& configuration) {
    std::optional<TunnelProviderProtocol> protocol = configuration.protocolConfiguration();
    return protocol && protocol->providerBundleIdentifier &&
           TunnelEngine::providerBundleIdentifiers().contains(*protocol->providerBundleIdentifier);
}

}  // namespace

// Code 2 in the VPN domain during "save" picks index 1 and gives "save: VPN configuration
// disabled". A code outside 1 to 6, or another domain, falls through to the system's description
// followed by domain and code.
std::string VPNManager::describe(const PlatformError& error, std::string_view during) {
    std::string text(during);
    if (error.domain == NEVPNErrorDomain && error.code >= 1 &&
        error.code <= static_cast<std::int64_t>(vpnErrorTexts.size())) {
        return text + std::string(vpnErrorTexts[static_cast<std::size_t>(error.code - 1)]);
    }
    return text + ": " + error.localizedDescription + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

void VPNManager::failAttempt(std::int64_t generation, const std::string& message) {
    // A failure of an attempt that a later connect or a disconnect has dropped must not end the
    // attempt that replaced it, nor show an error after the user's disconnect.
    if (!isCurrent(generation)) {
        log("[VPN] error: " + message);
        return;
    }
    fail(message);
}

// Chooses the one configuration the manager works with. With three own configurations the first is
// kept and the other two are removed; with none a new one is made, which is not in the preferences
// until saveAndStart saves it. When loading fails, manager_ keeps what it held and the completion
// gets the error.
void VPNManager::loadManager(LoadCompletion completion) {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    ports_.networkExtension->loadAllFromPreferences(
        [weak, completion = std::move(completion)](Expected<NetworkExtension::Managers, PlatformError> loaded) {
            auto self = weak.lock();
            if (!self) return;
            if (!loaded) {
                completion(unexpected(std::move(loaded).error()));
                return;
            }
            NetworkExtension::Managers kept;
            for (auto& configuration : *loaded) {
                if (configuration && isOwnConfiguration(*configuration)) kept.push_back(configuration);
            }
            // Only one configuration of the application may stand; the outcome does not matter.
            for (std::size_t index = 1; index < kept.size(); ++index) {
                kept[index]->removeFromPreferences([](std::optional<PlatformError>) {});
            }
            self->manager_ = kept.empty() ? self->ports_.networkExtension->makeManager() : kept.front();
            completion(self->manager_);
        });
}

// Runs a chain of asynchronous steps: load, build the protocol, save, reload, wait out the pause,
// start. Each step begins only in the completion of the one before, and a failure at any of them
// ends the chain through failAttempt.
void VPNManager::saveAndStart(std::shared_ptr<const TunnelSpec> tunnelSpec,
                              ProviderConfigurationDictionary watchdogConfiguration, std::int64_t generation) {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    loadManager([weak, tunnelSpec = std::move(tunnelSpec), options = std::move(watchdogConfiguration),
                 generation](Expected<std::shared_ptr<TunnelProviderManager>, PlatformError> loaded) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!loaded) {
            self->failAttempt(generation, "load: " + loaded.error().localizedDescription);
            return;
        }
        auto protocol = ProviderConfiguration::tunnelProtocol(*tunnelSpec, std::move(options));
        if (!protocol) {
            self->failAttempt(generation,
                              "could not encode the Xray configuration: " + protocol.error().localizedDescription);
            return;
        }
        std::shared_ptr<TunnelProviderManager> configuration = *loaded;
        ProviderConfiguration::apply(*configuration, std::move(*protocol));
        // The callbacks hold the configuration itself, not manager_, because a refresh in the
        // meantime may put another object there.
        configuration->saveToPreferences([weak, configuration, generation](std::optional<PlatformError> saveError) {
            auto self = weak.lock();
            if (!self) return;
            if (saveError) {
                self->failAttempt(generation, describe(*saveError, "save"));
                return;
            }
            // The saved configuration is read back before use, since NetworkExtension can refuse
            // to start one that was saved but not loaded again.
            configuration->loadFromPreferences([weak, configuration, generation](std::optional<PlatformError> reloadError) {
                auto self = weak.lock();
                if (!self) return;
                if (reloadError) {
                    self->failAttempt(generation, describe(*reloadError, "reload"));
                    return;
                }
                const Seconds now = self->ports_.mainQueue->now();
                // With a stop at 100.0 and now at 100.4 the deadline is 101.5, which leaves a wait
                // of 1.1 seconds. At 103.0 the difference is negative and is raised to zero.
                // Without a recorded stop there is no wait.
                const Seconds deadline = self->stoppedAt_ ? *self->stoppedAt_ + restartPause : now;
                // A deadline already past runs at the next turn of the main queue.
                self->ports_.mainQueue->asyncAfter(std::max(deadline - now, Seconds{0}), [weak, configuration, generation] {
                    auto self = weak.lock();
                    // The pause leaves time for another connect or a disconnect, so the number is
                    // compared again. issueStart checks wantsConnected_ itself, which covers an
                    // attempt ended by fail.
                    if (!self || self->connectGeneration_ != generation) return;
                    self->issueStart(configuration);
                });
            });
        });
    });
}

// From here on, reports of a running tunnel belong to the new one, so awaitingStart_ is cleared
// before the start is issued. manager_ must be the object being started, because the status
// observer accepts only notifications from its connection.
void VPNManager::issueStart(const std::shared_ptr<TunnelProviderManager>& configuration) {
    if (!wantsConnected_) return;
    awaitingStart_ = false;
    manager_ = configuration;
    // Success means only that the request was accepted; whether the tunnel comes up is learned in
    // statusDidChange. A refusal goes straight to fail, as wantsConnected_ was checked above.
    auto started = configuration->connection()->startVPNTunnel(ProviderConfiguration::startOptions());
    if (started) {
        log("[VPN] startVPNTunnel issued");
    } else {
        fail(describe(started.error(), "start"));
    }
}

}  // namespace norv
