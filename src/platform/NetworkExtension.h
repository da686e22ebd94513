// The system's VPN preferences as far as a packet-tunnel application uses them: its tunnel
// provider configurations, their connections and the status of each connection.
//
// Threading: every call on the main thread. The preference operations (load all, save, load,
// remove) answer later, never within the call, on the main thread. A connection's start answers
// at once. A provider message is either refused at once or answered later, at most once, on a
// thread of the platform's choosing. Whenever a connection's status changes the platform posts
// `NotificationNames::vpnStatusDidChange` on the application's NotificationCenter with the
// connection itself (as `const VPNConnection*`) as the object, so observers compare by identity.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Expected.h"
#include "foundation/PlatformError.h"

namespace norv {

// The system's status of a connection, by the platform's numbers. A number outside 0 to 5 may
// come from a newer system and is kept as it is.
enum class VPNStatus : int {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5,
};

// The platform's error domain of the VPN preferences and connections; codes 1 to 6 are
// configuration invalid, disabled, connection failed, stale, read-write failed (not allowed)
// and unknown.
inline constexpr std::string_view NEVPNErrorDomain = "NEVPNErrorDomain";

// What a packet-tunnel provider receives with its configuration: text keys to a text, bytes, a
// list of texts or a dictionary of texts.
using ProviderConfigurationValue =
    std::variant<std::string, Bytes, std::vector<std::string>, std::map<std::string, std::string>>;
using ProviderConfigurationDictionary = std::map<std::string, ProviderConfigurationValue, std::less<>>;

// The protocol settings of a tunnel provider configuration.
struct TunnelProviderProtocol {
    std::optional<std::string> providerBundleIdentifier;
    std::optional<std::string> serverAddress;
    bool excludeLocalNetworks = false;
    ProviderConfigurationDictionary providerConfiguration;

    friend bool operator==(const TunnelProviderProtocol&, const TunnelProviderProtocol&) = default;
};

// The options of a tunnel start: text keys to texts.
using VPNStartOptions = std::map<std::string, std::string, std::less<>>;

// A configuration's connection to its tunnel; the same object for the life of its configuration.
class VPNConnection {
public:
    virtual ~VPNConnection() = default;
    virtual VPNStatus status() const = 0;
    // Succeeds or fails at once; the tunnel's progress shows in later status changes.
    virtual Expected<void, PlatformError> startVPNTunnel(const VPNStartOptions& options) = 0;
    virtual void stopVPNTunnel() = 0;
};

// The connection of a tunnel provider configuration, which can also message its provider.
class TunnelProviderSession : public VPNConnection {
public:
    // The provider's reply, none when it answered with nothing. Runs on a thread of the
    // platform's choosing.
    using ResponseHandler = std::function<void(std::optional<Bytes> reply)>;

    // Refused at once with an error, or sent; a sent message gets at most one reply.
    virtual Expected<void, PlatformError> sendProviderMessage(const Bytes& message, ResponseHandler handler) = 0;
};

// One tunnel provider configuration of the application in the system's preferences, or a new
// one not saved yet.
class TunnelProviderManager {
public:
    using Completion = std::function<void(std::optional<PlatformError> error)>;

    virtual ~TunnelProviderManager() = default;

    // None when the configuration's protocol settings are not those of a tunnel provider.
    virtual std::optional<TunnelProviderProtocol> protocolConfiguration() const = 0;
    virtual void setProtocolConfiguration(TunnelProviderProtocol protocolConfiguration) = 0;
    virtual std::string localizedDescription() const = 0;
    virtual void setLocalizedDescription(std::string_view description) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isOnDemandEnabled() const = 0;
    virtual void setOnDemandEnabled(bool enabled) = 0;
    // This application never sets on-demand rules; it only clears them.
    virtual bool hasOnDemandRules() const = 0;
    virtual void clearOnDemandRules() = 0;

    virtual void saveToPreferences(Completion completion) = 0;
    virtual void loadFromPreferences(Completion completion) = 0;
    virtual void removeFromPreferences(Completion completion) = 0;

    // Never null; the same object on every call.
    virtual std::shared_ptr<VPNConnection> connection() const = 0;
};

class NetworkExtension {
public:
    using Managers = std::vector<std::shared_ptr<TunnelProviderManager>>;
    using LoadAllCompletion = std::function<void(Expected<Managers, PlatformError> managers)>;

    virtual ~NetworkExtension() = default;

    // The application's tunnel provider configurations in the order the system keeps them;
    // possibly none.
    virtual void loadAllFromPreferences(LoadAllCompletion completion) = 0;
    // A new configuration, not in the preferences until it is saved. Its connection is invalid.
    virtual std::shared_ptr<TunnelProviderManager> makeManager() = 0;
};

namespace NotificationNames {
inline constexpr std::string_view vpnStatusDidChange = "NEVPNStatusDidChangeNotification";
}

}  // namespace norv
