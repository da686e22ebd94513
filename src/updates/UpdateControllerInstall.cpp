// The hand-over of a verified archive to the updater service over XPC.
#include <system_error>
#include <utility>

#include "foundation/Text.h"
#include "update_core/NorvUpdaterInterface.h"
#include "update_core/UpdaterXPC.h"
#include "updates/InstallRequest.h"
#include "updates/UpdateController.h"
#include "updates/UpdateTexts.h"

namespace norv {
namespace {

namespace T = UpdateTexts;

}  // namespace

void UpdateController::install(const UpdateInfo& info, const std::filesystem::path& file, bool quiet) {
    std::shared_ptr<XpcConnection> connection = ports_.xpc->connectionToService(UpdaterXPC::name);
    connection->setRemoteObjectInterface(NorvUpdaterInterface::description());
    connection->resume();

    auto request = std::make_shared<InstallRequest>(connection, file, quiet, info);
    // The connection's handlers hold the request weakly: the controller owns it, and the
    // connection with it, until the next request.
    installRequest_ = request;

    std::weak_ptr<UpdateController> weak = weak_from_this();
    std::weak_ptr<InstallRequest> weakRequest = request;
    std::shared_ptr<MainQueue> queue = ports_.mainQueue;
    // Every answer steps onto the main queue first, where the answered flag lives.
    auto answer = [weak, weakRequest, queue](std::optional<std::string> text) {
        queue->async([weak, weakRequest, text = std::move(text)] {
            auto self = weak.lock();
            auto request = weakRequest.lock();
            if (self && request) self->installAnswered(request, text);
        });
    };

    std::shared_ptr<XpcRemoteObject> remote =
        connection->remoteObjectProxyWithErrorHandler([answer](const PlatformError& error) {
            answer(std::string(T::serviceDidNotAnswer) + error.localizedDescription + std::string(T::closeParenthesis));
        });
    if (!remote || !remote->conformsToProtocol(NorvUpdaterInterface::protocolName)) {
        answer(std::string(T::serviceMissing));
        return;
    }

    const std::string expected = info.version.description();
    logLine(std::string(T::askingToStage) + expected);
    remote->invoke(NorvUpdaterInterface::stageSelector, expected, answer);
}

void UpdateController::installAnswered(const std::shared_ptr<InstallRequest>& request,
                                       const std::optional<std::string>& text) {
    if (request->answered) return;
    request->answered = true;
    request->connection->invalidate();

    if (text) {
        std::error_code ignored;
        std::filesystem::remove(request->file, ignored);
        installFailed(std::string(T::notInstalled) + *text,
                      request->quiet ? std::nullopt
                                     : std::optional<std::string>(std::string(T::couldNotInstall) +
                                                                  std::string(T::twoLineBreaks) +
                                                                  Text::uppercasingFirstCharacter(*text) +
                                                                  std::string(T::fullStop)));
        return;
    }
    // The archive stays for the updater service; the flow stays "installing" until the end.
    logLine(std::string(T::theUpdaterHas) + request->info.version.description() + std::string(T::stagedQuitting));
    ports_.application->terminate();
}

}  // namespace norv
