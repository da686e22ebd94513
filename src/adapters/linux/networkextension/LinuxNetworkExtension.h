// The system's VPN preferences on Linux: the application's tunnel configurations in a
// property-list file of its preferences folder (VPNPreferencesFile), and one connection per
// saved configuration (LinuxTunnelConnection), shared by every manager object that a load hands
// out for it, so that a status notification's object is the connection of whichever manager the
// application holds.
//
// Threading: main thread. The preference operations answer on the main queue, never within the
// call.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "adapters/linux/networkextension/LinuxTunnelConnection.h"
#include "platform/NetworkExtension.h"

namespace norv {

class LinuxNetworkExtension final : public NetworkExtension {
public:
    struct Shared;

    LinuxNetworkExtension(LinuxTunnelConnection::Environment environment);
    ~LinuxNetworkExtension() override;

    void loadAllFromPreferences(LoadAllCompletion completion) override;
    std::shared_ptr<TunnelProviderManager> makeManager() override;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace norv
