// The system's extension manager: properties and activation requests for a system extension
// that the application bundle carries, answered through a delegate.
//
// Threading: every call on the main thread. Submitting returns at once; every answer comes
// later, never within the call, through the request's delegate on the main queue. The manager
// holds the delegate weakly: a delegate that is gone receives nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PlatformError.h"

namespace norv {

// The platform's error domain of extension requests, with codes 1 to 13.
inline constexpr std::string_view OSSystemExtensionErrorDomain = "OSSystemExtensionErrorDomain";

// An installed copy of the extension, as the system reports it.
struct SystemExtensionProperties {
    std::string bundleShortVersion;
    std::string bundleVersion;
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;

    friend bool operator==(const SystemExtensionProperties&, const SystemExtensionProperties&) = default;
};

// Result numbers of a finished activation.
namespace SystemExtensionResult {
inline constexpr std::int64_t completed = 0;
inline constexpr std::int64_t willCompleteAfterReboot = 1;
}  // namespace SystemExtensionResult

enum class SystemExtensionReplacementAction { cancel, replace };

// One request; known by its identity.
class SystemExtensionRequest {
public:
    enum class Kind { properties, activation };

    SystemExtensionRequest(Kind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) {}
    virtual ~SystemExtensionRequest() = default;
    SystemExtensionRequest(const SystemExtensionRequest&) = delete;
    SystemExtensionRequest& operator=(const SystemExtensionRequest&) = delete;

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }

private:
    Kind kind_;
    std::string identifier_;
};

// The answers to a request. A properties request answers `foundProperties` or fails; an
// activation request may ask for the replacement action and may report that the user's
// approval is needed, then finishes with a result number or fails.
class SystemExtensionRequestDelegate {
public:
    virtual ~SystemExtensionRequestDelegate() = default;

    virtual SystemExtensionReplacementAction actionForReplacingExtension(
        const std::shared_ptr<SystemExtensionRequest>& request, const SystemExtensionProperties& existing,
        const SystemExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const std::shared_ptr<SystemExtensionRequest>& request) = 0;
    virtual void didFinishWithResult(const std::shared_ptr<SystemExtensionRequest>& request, std::int64_t result) = 0;
    virtual void didFailWithError(const std::shared_ptr<SystemExtensionRequest>& request,
                                  const PlatformError& error) = 0;
    virtual void foundProperties(const std::shared_ptr<SystemExtensionRequest>& request,
                                 const std::vector<SystemExtensionProperties>& properties) = 0;
};

class SystemExtensions {
public:
    virtual ~SystemExtensions() = default;

    virtual std::shared_ptr<SystemExtensionRequest> propertiesRequest(std::string_view identifier) = 0;
    virtual std::shared_ptr<SystemExtensionRequest> activationRequest(std::string_view identifier) = 0;
    virtual void submitRequest(const std::shared_ptr<SystemExtensionRequest>& request,
                               std::weak_ptr<SystemExtensionRequestDelegate> delegate) = 0;
};

}  // namespace norv
