/*
 * Holds callers back until the system extension that provides the tunnel is active. Callers queue
 * as waiters, at most one activation is submitted for them at a time, and the extension manager's
 * answers either report that approval is needed or end the wait. Ending it clears the pending
 * state, records success and hands the outcome to the queued completions. Callbacks may enter the
 * gate again, so state is changed before they run and the lists they could alter are copied or
 * swapped first. The shared gate has to be installed before it is asked for.
 */
#include "tunnel/SystemExtension.h"

#include <utility>

#include "foundation/Fatal.h"
#include "tunnel/TunnelEngine.h"

namespace norv {

namespace {

// The process's one gate. Only the main thread touches it.
std::shared_ptr<SystemExtension>& sharedInstance() {
    static std::shared_ptr<SystemExtension> instance;
    return instance;
}

constexpr std::string_view restartText = "system extension: restart the Mac to finish installing it";
constexpr std::string_view failurePrefix = "system extension: ";

// The platform's code for an application outside a location from which extensions activate.
constexpr std::int64_t unsupportedParentBundleLocation = 3;

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Gives, for example, "1.2(34) enabled=true awaitingApproval=false uninstalling=false".
std::string describeCopy(const SystemExtensionProperties& copy) {
    std::string line = copy.bundleShortVersion + "(" + copy.bundleVersion + ")";
    line += " enabled=";
    line += flag(copy.isEnabled);
    line += " awaitingApproval=";
    line += flag(copy.isAwaitingUserApproval);
    line += " uninstalling=";
    line += flag(copy.isUninstalling);
    return line;
}

}  // namespace

// Installing again replaces the shared gate; the old one lives on only while somebody else still
// holds it.
void SystemExtension::install(Ports ports) { sharedInstance() = create(std::move(ports)); }

std::shared_ptr<SystemExtension> SystemExtension::shared() {
    const auto& instance = sharedInstance();
    if (!instance) fatalError("The system extension gate was used before it was installed");
    return instance;
}

void SystemExtension::resetForTesting() { sharedInstance().reset(); }

// The gate must be owned by a shared pointer before it submits anything: requests receive
// weak_from_this(), which is empty for an object without such an owner.
std::shared_ptr<SystemExtension> SystemExtension::create(Ports ports) {
    return std::shared_ptr<SystemExtension>(new SystemExtension(std::move(ports)));
}

SystemExtension::SystemExtension(Ports ports) : ports_(std::move(ports)) {}

// Asks the current engine on each call, so the identifier follows the engine instead of being
// fixed at creation.
std::string SystemExtension::identifier() {
    return std::string(TunnelEngine::current().providerBundleIdentifier());
}

void SystemExtension::log(std::string_view line) const { ports_.log->line(line); }

std::string SystemExtension::bundlePath() const { return ports_.bundle->bundlePath().string(); }

// ---- the gate ----

void SystemExtension::ensureActive(std::function<void()> onNeedsApproval,
                                   std::function<void(const Outcome&)> completion) {
    // The completion runs before this call returns, and nothing is queued or submitted.
    if (active_) {
        completion(Outcome::ready());
        return;
    }
    // Kept aside: the call below may queue further waiters while it runs.
    std::function<void()> toldNow = awaitingApproval_ ? onNeedsApproval : nullptr;
    // Queued before anything is submitted, so that an answer arriving during the submission
    // already finds this waiter.
    waiters_.push_back({std::move(onNeedsApproval), std::move(completion)});
    if (awaitingApproval_) {
        // Waiters queued earlier were told when the approval first became due.
        if (toldNow) toldNow();
        showApprovalSheet();
    }
    // With an activation under way the caller only joins the queue, and that activation's outcome
    // serves it too.
    if (!inFlight_) submitActivation("connect");
}

// Only asks which copies are installed; foundProperties decides from the answer whether to
// activate.
void SystemExtension::refreshIfInstalled() {
    auto request = ports_.systemExtensions->propertiesRequest(identifier());
    // Not in flight: no waiter depends on it, and its answers never finish anyone.
    ports_.systemExtensions->submitRequest(request, weak_from_this());
}

void SystemExtension::submitActivation(std::string_view reason) {
    const std::string extension = identifier();
    std::string line = "[sysext] activation requested (";
    line += reason;
    line += ") for " + extension + " from " + bundlePath();
    log(line);
    // Stored before the submission, so that an answer arriving during it can be matched with the
    // request, and a caller entering the gate meanwhile does not submit a second one.
    inFlight_ = ports_.systemExtensions->activationRequest(extension);
    ports_.systemExtensions->submitRequest(inFlight_, weak_from_this());
}

void SystemExtension::finish(const Outcome& outcome) {
    // Cleared before the completions run. After a failure, a completion that calls ensureActive
    // therefore starts a new activation instead of waiting for the finished one.
    inFlight_.reset();
    awaitingApproval_ = false;
    dismissApprovalSheet();
    if (outcome.isReady()) active_ = true;
    std::vector<Waiter> taken;
    // The swap empties the queue, so a waiter gets its outcome once, and one added by a completion
    // waits for the next outcome instead of disturbing the loop.
    taken.swap(waiters_);
    // A completion that passes the gate again meets the new state.
    for (Waiter& waiter : taken) {
        if (waiter.completion) waiter.completion(outcome);
    }
}

// ---- answers of the extension manager ----

void SystemExtension::foundProperties(const std::shared_ptr<SystemExtensionRequest>&,
                                      const std::vector<SystemExtensionProperties>& properties) {
    std::string listed;
    for (const SystemExtensionProperties& copy : properties) {
        if (!listed.empty()) listed += "; ";
        listed += describeCopy(copy);
    }
    log("[sysext] installed: " + (properties.empty() ? std::string("none") : listed));

    bool enabledCopy = false;
    for (const SystemExtensionProperties& copy : properties) {
        // A copy that is being uninstalled does not count, even while it is still marked as
        // enabled.
        if (copy.isEnabled && !copy.isUninstalling) {
            enabledCopy = true;
            break;
        }
    }
    // Without an enabled copy nothing is submitted here, and activation is left to the first
    // ensureActive. The other two conditions prevent a second request beside a running one or
    // after success.
    if (enabledCopy && !inFlight_ && !active_) submitActivation("launch");
}

SystemExtensionReplacementAction SystemExtension::actionForReplacingExtension(
    const std::shared_ptr<SystemExtensionRequest>&, const SystemExtensionProperties& existing,
    const SystemExtensionProperties& replacement) {
    log("[sysext] replacing " + existing.bundleShortVersion + " (" + existing.bundleVersion + ") with " +
        replacement.bundleShortVersion + " (" + replacement.bundleVersion + ")");
    // The bundle's copy is the one this application was built with, whatever the versions say.
    return SystemExtensionReplacementAction::replace;
}

void SystemExtension::requestNeedsUserApproval(const std::shared_ptr<SystemExtensionRequest>&) {
    log("[sysext] needs user approval: System Settings > Login Items & Extensions > Network Extensions");
    // Set before the callbacks run, so that a waiter queued by one of them is told at once by
    // ensureActive. It is not in the copied list and so is not told twice.
    awaitingApproval_ = true;
    // A copy of the callbacks: a callback may queue a waiter of its own while this runs.
    std::vector<std::function<void()>> callbacks;
    // Empty callbacks are copied too, which makes the emptiness test at the end a test for
    // waiters, not for callbacks.
    for (const Waiter& waiter : waiters_) callbacks.push_back(waiter.onNeedsApproval);
    for (auto& callback : callbacks) {
        if (callback) callback();
    }
    // Without a waiter (the launch activation) the next connect shows the sheet.
    if (!callbacks.empty()) showApprovalSheet();
}

void SystemExtension::didFinishWithResult(const std::shared_ptr<SystemExtensionRequest>&, std::int64_t result) {
    if (result == SystemExtensionResult::completed) {
        log("[sysext] active");
        finish(Outcome::ready());
    } else if (result == SystemExtensionResult::willCompleteAfterReboot) {
        log("[sysext] will complete after a reboot");
        // The waiters get a failure and the gate stays inactive, so a later ensureActive submits a
        // new activation.
        finish(Outcome::failed(std::string(restartText)));
    } else {
        log("[sysext] finished with result " + std::to_string(result));
        finish(Outcome::ready());
    }
}

void SystemExtension::didFailWithError(const std::shared_ptr<SystemExtensionRequest>& request,
                                       const PlatformError& error) {
    const std::string text = describe(error);
    // An error code has meaning only within its domain, so both must match. Waiters still receive
    // the general error text in this case; the log line and the alert come on top.
    if (error.domain == OSSystemExtensionErrorDomain && error.code == unsupportedParentBundleLocation) {
        log("[sysext] FAILED: this app runs from " + bundlePath() +
            "; a system extension only activates from /Applications");
        alertNotInApplications();
    } else {
        log("[sysext] FAILED: " + text);
    }
    // Only a failure of the pending activation ends the wait; a failed properties request is
    // logged and leaves the waiters queued. The null test keeps a failure without a pending
    // activation from finishing anything.
    if (inFlight_ && inFlight_ == request) finish(Outcome::failed(std::string(failurePrefix) + text));
}

}  // namespace norv
