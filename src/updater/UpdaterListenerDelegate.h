// The service listener's delegate: it gives every incoming connection the caller requirement,
// the exported interface and an `UpdaterService` of its own, and accepts it. The connection
// refuses the messages of a caller that does not meet the requirement.
#pragma once

#include <memory>
#include <string>

#include "platform/XpcListener.h"
#include "updater/UpdaterEnvironment.h"

namespace norv {

class UpdaterListenerDelegate final : public XpcListenerDelegate {
public:
    UpdaterListenerDelegate(std::string callerRequirement, UpdaterEnvironment& environment)
        : callerRequirement_(std::move(callerRequirement)), environment_(environment) {}

    const std::string& callerRequirement() const { return callerRequirement_; }

    bool shouldAcceptNewConnection(XpcListener& listener, std::shared_ptr<XpcConnection> connection) override;

private:
    std::string callerRequirement_;
    UpdaterEnvironment& environment_;
};

}  // namespace norv
