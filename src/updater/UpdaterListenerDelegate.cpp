#include "updater/UpdaterListenerDelegate.h"

#include "update_core/NorvUpdaterInterface.h"
#include "updater/UpdaterService.h"

namespace norv {

bool UpdaterListenerDelegate::shouldAcceptNewConnection(XpcListener&, std::shared_ptr<XpcConnection> connection) {
    connection->setCodeSigningRequirement(callerRequirement_);
    connection->setExportedInterface(NorvUpdaterInterface::description());
    // The service holds its connection weakly; the connection owns the exported object.
    connection->setExportedObject(
        NorvUpdaterInterface::exporting(std::make_shared<UpdaterService>(connection, environment_)));
    connection->resume();
    return true;
}

}  // namespace norv
