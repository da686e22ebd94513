/*
 * Describes the updater's one-method interface for XPC and adapts an implementation to it. An
 * incoming message reaches the exported object as a selector, an argument and a reply, and is
 * passed on as a typed call.
 */
#include "update_core/NorvUpdaterInterface.h"

#include <string>
#include <utility>

namespace norv::NorvUpdaterInterface {
namespace {

class Export final : public XpcExportedObject {
public:
    explicit Export(std::shared_ptr<NorvUpdaterProtocol> implementation) : implementation_(std::move(implementation)) {}

    void invoke(std::string_view selector, std::string argument, XpcReply reply) override {
        // The connection delivers only selectors of the exported interface, which has just this one.
        if (selector != stageSelector) return;
        // The reply is handed over whole, so answering is left to the implementation.
        implementation_->stageWithExpectedVersion(std::move(argument), std::move(reply));
    }

private:
    // Shared ownership keeps the implementation alive as long as the exported object.
    std::shared_ptr<NorvUpdaterProtocol> implementation_;
};

}  // namespace

XpcInterface description() { return {std::string(protocolName), {std::string(stageSelector)}}; }

std::shared_ptr<XpcExportedObject> exporting(std::shared_ptr<NorvUpdaterProtocol> implementation) {
    return std::make_shared<Export>(std::move(implementation));
}

}  // namespace norv::NorvUpdaterInterface
