#include "updater/UpdaterEntry.h"

#include <algorithm>
#include <memory>

#include "update_core/BundleFacts.h"
#include "update_core/CodeSignatureCheck.h"
#include "updater/FinishStep.h"
#include "updater/UpdaterListenerDelegate.h"
#include "updater/UpdaterService.h"

namespace norv::UpdaterEntry {

int run(const std::vector<std::string>& arguments, UpdaterEnvironment& environment, Xpc& xpc) {
    const auto finish = std::find(arguments.begin(), arguments.end(), UpdaterService::finishArgument);
    if (finish != arguments.end()) {
        return FinishStep(environment).main(std::vector<std::string>(finish + 1, arguments.end()));
    }

    const auto host = UpdaterService::hostApp(environment.bundle);
    const auto facts = host ? BundleFacts::read(*host) : std::nullopt;
    if (!facts) {
        environment.log.note("not inside a readable app bundle (" + environment.bundle.bundlePath().string() +
                             "); not serving");
        return FinishStep::exitFailure;
    }

    // Any build of the host application signed by the maker's team may connect; each request
    // then checks that the caller is the very bundle that holds this service.
    const CodeSignatureCheck::Requirement callerRequirement{facts->identifier, std::string(CodeSignatureCheck::team),
                                                            false, false};
    // The delegate and the listener live as long as the service loop, which is the process.
    const auto delegate = std::make_shared<UpdaterListenerDelegate>(callerRequirement.string(), environment);
    const auto listener = xpc.serviceListener();
    listener->setDelegate(delegate);
    listener->resume();
    return 0;
}

}  // namespace norv::UpdaterEntry
