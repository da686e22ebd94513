// The connection of one saved tunnel configuration: its status, and the provider process that
// the first start launches from the installed copy of the provider, talking over a Unix-domain
// socket (TunnelProviderWire). The provider reports its status and stays for the next start
// (a copy installed meanwhile is started afresh); a provider that goes away shows as
// disconnected. Closing the connection (the application ends) closes the socket, which makes the
// provider stop its tunnel: no tunnel outlives the application that shows it.
//
// Threading: the port's calls and status changes on the main thread; replies to provider
// messages run on the connection's reader thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adapters/linux/networkextension/VPNPreferencesFile.h"
#include "adapters/linux/system/FileDescriptor.h"
#include "platform/MainQueue.h"
#include "platform/NetworkExtension.h"
#include "platform/NotificationCenter.h"

namespace norv {

class LinuxTunnelConnection final : public TunnelProviderSession,
                                    public std::enable_shared_from_this<LinuxTunnelConnection> {
public:
    // The executable of the installed provider with that bundle identifier, checked afresh for
    // every process started from it; the error to refuse the start with when there is none or it
    // does not pass the check.
    using ProviderExecutable =
        std::function<Expected<std::filesystem::path, PlatformError>(std::string_view bundleIdentifier)>;

    struct Environment {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<NotificationCenter> notificationCenter;
        std::shared_ptr<const VPNPreferencesFile> preferences;
        ProviderExecutable providerExecutable;
    };

    // An unsaved configuration's connection has no identifier and is invalid.
    LinuxTunnelConnection(Environment environment, std::optional<std::string> identifier);
    ~LinuxTunnelConnection() override;

    VPNStatus status() const override { return status_; }
    Expected<void, PlatformError> startVPNTunnel(const VPNStartOptions& options) override;
    void stopVPNTunnel() override;
    Expected<void, PlatformError> sendProviderMessage(const Bytes& message, ResponseHandler handler) override;

    const std::optional<std::string>& identifier() const { return identifier_; }
    // The configuration was saved under this identifier: an invalid connection becomes
    // disconnected without a status notification, as no tunnel stopped.
    void saved(const std::string& identifier);
    // The configuration left the preferences: its tunnel stops and the connection is invalid.
    void removed();

private:
    struct Channel;

    void setStatus(VPNStatus status);
    void providerStatus(std::uint64_t generation, int status);
    void providerGone(std::uint64_t generation);
    void closeChannel();

    Environment environment_;
    std::optional<std::string> identifier_;
    VPNStatus status_;
    std::shared_ptr<Channel> channel_;
    std::thread reader_;
    std::uint64_t generation_ = 0;
    bool removed_ = false;
};

}  // namespace norv
