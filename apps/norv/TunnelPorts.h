// The tunnel side's adapters of the NORV program: the network extension with its provider
// connections, the system extensions installed from the bundle's sealed copies, and the named
// notifications between the application and the providers.
#pragma once

#include <memory>

#include "platform/Bundle.h"
#include "platform/DarwinNotify.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NetworkExtension.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemExtensions.h"

namespace norv {

class XdgFolders;

struct TunnelPorts {
    std::shared_ptr<NetworkExtension> networkExtension;
    std::shared_ptr<SystemExtensions> systemExtensions;
    std::shared_ptr<DarwinNotify> darwinNotify;
};

TunnelPorts makeTunnelPorts(const XdgFolders& folders, const Bundle& bundle, std::shared_ptr<MainQueue> mainQueue,
                            std::shared_ptr<NotificationCenter> notificationCenter, std::shared_ptr<Log> log);

}  // namespace norv
