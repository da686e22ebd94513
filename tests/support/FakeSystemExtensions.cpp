/*
 * Keeps each submitted request beside a weak reference to its delegate, in order of submission,
 * and lets a test play the system by answering one of them. A request must go through
 * submitRequest before it is answered, because the answers find the delegate by looking the
 * request up. Nothing removes a submission, so one request can get several answers in turn, such
 * as needsApproval and then finish. No lock guards the list, so submissions and answers belong on
 * one thread.
 */
#include "support/FakeSystemExtensions.h"

#include <string>

#include <gtest/gtest.h>

namespace norv {

FakeSystemExtensions::Request FakeSystemExtensions::propertiesRequest(std::string_view identifier) {
    return std::make_shared<SystemExtensionRequest>(SystemExtensionRequest::Kind::properties, std::string(identifier));
}

FakeSystemExtensions::Request FakeSystemExtensions::activationRequest(std::string_view identifier) {
    return std::make_shared<SystemExtensionRequest>(SystemExtensionRequest::Kind::activation, std::string(identifier));
}

void FakeSystemExtensions::submitRequest(const Request& request,
                                         std::weak_ptr<SystemExtensionRequestDelegate> delegate) {
    submissions_.push_back({request, std::move(delegate)});
}

std::vector<FakeSystemExtensions::Request> FakeSystemExtensions::submitted() const {
    std::vector<Request> requests;
    for (const Submission& submission : submissions_) requests.push_back(submission.request);
    return requests;
}

std::vector<FakeSystemExtensions::Request> FakeSystemExtensions::submitted(SystemExtensionRequest::Kind kind) const {
    std::vector<Request> requests;
    for (const Submission& submission : submissions_) {
        if (submission.request->kind() == kind) requests.push_back(submission.request);
    }
    return requests;
}

FakeSystemExtensions::Request FakeSystemExtensions::last(SystemExtensionRequest::Kind kind) const {
    // Walks back from the newest: after two activations and then a properties request, asking for
    // activation gives the second one.
    for (auto it = submissions_.rbegin(); it != submissions_.rend(); ++it) {
        if (it->request->kind() == kind) return it->request;
    }
    return nullptr;
}

std::shared_ptr<SystemExtensionRequestDelegate> FakeSystemExtensions::delegateOf(const Request& request) const {
    for (const Submission& submission : submissions_) {
        // Matches the request object itself, not its identifier, so two requests for the same
        // extension stay apart. An expired delegate gives null quietly; only an unknown request
        // fails the test.
        if (submission.request == request) return submission.delegate.lock();
    }
    ADD_FAILURE() << "answering a request that was never submitted";
    return nullptr;
}

void FakeSystemExtensions::foundProperties(const Request& request,
                                           const std::vector<SystemExtensionProperties>& properties) {
    if (auto delegate = delegateOf(request)) delegate->foundProperties(request, properties);
}

std::optional<SystemExtensionReplacementAction> FakeSystemExtensions::askReplacement(
    const Request& request, const SystemExtensionProperties& existing, const SystemExtensionProperties& replacement) {
    if (auto delegate = delegateOf(request)) return delegate->actionForReplacingExtension(request, existing, replacement);
    // No action comes back when the delegate is gone, which differs from any decision the delegate
    // could make.
    return std::nullopt;
}

void FakeSystemExtensions::needsApproval(const Request& request) {
    if (auto delegate = delegateOf(request)) delegate->requestNeedsUserApproval(request);
}

void FakeSystemExtensions::finish(const Request& request, std::int64_t result) {
    if (auto delegate = delegateOf(request)) delegate->didFinishWithResult(request, result);
}

void FakeSystemExtensions::fail(const Request& request, PlatformError error) {
    if (auto delegate = delegateOf(request)) delegate->didFailWithError(request, error);
}

}  // namespace norv
