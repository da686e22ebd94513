/*
 * Builds the three tunnel adapters around one main queue and settles the folders they work in. The
 * system extensions come first, because the network extension asks them for a provider's
 * executable.
 */
#include "TunnelPorts.h"

#include <cstdlib>
#include <filesystem>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/darwinnotify/SocketFolderDarwinNotify.h"
#include "adapters/linux/networkextension/LinuxNetworkExtension.h"
#include "adapters/linux/system/XdgFolders.h"
#include "adapters/linux/systemextensions/ApplicationsFolder.h"
#include "adapters/linux/systemextensions/LinuxSystemExtensions.h"
#include "foundation/DeploymentSettings.h"

namespace norv {

namespace fs = std::filesystem;

TunnelPorts makeTunnelPorts(const XdgFolders& folders, const Bundle& bundle, std::shared_ptr<MainQueue> mainQueue,
                            std::shared_ptr<NotificationCenter> notificationCenter, std::shared_ptr<Log> log) {
    // The same folder main.cpp gives the user defaults; without a config folder both fall back to
    // the temporary one.
    const fs::path preferences = folders.config().value_or(folders.temporary()) / "norv" / "preferences";
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An unset or empty XDG_DATA_HOME counts as absent: with home /home/ana the folder is
    // /home/ana/.local/share/norv/SystemExtensions.
    const fs::path installFolder =
        (dataHome && *dataHome ? fs::path(dataHome) : folders.home() / ".local" / "share") / "norv" / "SystemExtensions";
    auto codeSigning = std::make_shared<CmsCodeSigning>(fs::path(DeploymentSettings::codeSigningTrustedRoots),
                                                        fs::path(DeploymentSettings::codeSigningNotaryRoots));
    TunnelPorts ports;
    auto systemExtensions = std::make_shared<LinuxSystemExtensions>(LinuxSystemExtensions::Environment{
        mainQueue, codeSigning, bundle.bundlePath(), installFolder, ApplicationsFolder::current()});
    ports.systemExtensions = systemExtensions;
    // The lambda shares ownership of the system extensions, so they live as long as it does, and
    // it looks the executable up at each call. The log is moved away here and can't be used below.
    ports.networkExtension = std::make_shared<LinuxNetworkExtension>(LinuxTunnelConnection::Environment{
        mainQueue, notificationCenter,
        std::make_shared<VPNPreferencesFile>(preferences / "vpn-configurations.plist", std::move(log)),
        [systemExtensions](std::string_view identifier) { return systemExtensions->checkedExecutable(identifier); }});
    const std::optional<fs::path> notifyFolder = SocketFolderDarwinNotify::defaultFolder();
    // Without a default folder a path under the temporary one stands in, so darwinNotify is set
    // either way.
    ports.darwinNotify = std::make_shared<SocketFolderDarwinNotify>(
        notifyFolder.value_or(folders.temporary() / "norv-notify-unavailable"));
    return ports;
}

}  // namespace norv
