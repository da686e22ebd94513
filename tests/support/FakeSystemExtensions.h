// The system's extension manager as a test drives it: it records the requests submitted and
// delivers the answers the test gives to each request's delegate. The answers run on the calling
// thread, which stands for the main queue; none is ever given within `submitRequest`.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/SystemExtensions.h"

namespace norv {

class FakeSystemExtensions final : public SystemExtensions {
public:
    using Request = std::shared_ptr<SystemExtensionRequest>;

    Request propertiesRequest(std::string_view identifier) override;
    Request activationRequest(std::string_view identifier) override;
    void submitRequest(const Request& request, std::weak_ptr<SystemExtensionRequestDelegate> delegate) override;

    // Submitted requests in order; all of them, or those of one kind.
    std::vector<Request> submitted() const;
    std::vector<Request> submitted(SystemExtensionRequest::Kind kind) const;
    // The last submitted request of that kind; none when there is none.
    Request last(SystemExtensionRequest::Kind kind) const;
    Request lastActivation() const { return last(SystemExtensionRequest::Kind::activation); }

    // Answers to a submitted request; nothing is delivered when its delegate is gone.
    void foundProperties(const Request& request, const std::vector<SystemExtensionProperties>& properties);
    std::optional<SystemExtensionReplacementAction> askReplacement(const Request& request,
                                                                   const SystemExtensionProperties& existing,
                                                                   const SystemExtensionProperties& replacement);
    void needsApproval(const Request& request);
    void finish(const Request& request, std::int64_t result);
    void fail(const Request& request, PlatformError error);

private:
    struct Submission {
        Request request;
        std::weak_ptr<SystemExtensionRequestDelegate> delegate;
    };
    std::shared_ptr<SystemExtensionRequestDelegate> delegateOf(const Request& request) const;

    std::vector<Submission> submissions_;
};

}  // namespace norv
