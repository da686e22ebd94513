// The one gate through which the packet-tunnel system extension gets activated: at most one
// activation request in flight, every caller queued for its one outcome, the approval sheet
// while the user's approval is pending, and the launch check of the installed copies.
//
// Threading: main thread only. The extension manager answers on the main queue; every callback
// runs synchronously inside the gate or inside the answer that causes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/PlatformError.h"
#include "platform/Alerts.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/SystemExtensions.h"
#include "platform/Windows.h"
#include "platform/Workspace.h"

namespace norv {

class SystemExtension final : public SystemExtensionRequestDelegate,
                              public std::enable_shared_from_this<SystemExtension> {
public:
    struct Ports {
        std::shared_ptr<SystemExtensions> systemExtensions;
        std::shared_ptr<Log> log;
        std::shared_ptr<const Bundle> bundle;  // the application's own bundle
        std::shared_ptr<AlertPresenter> alerts;
        std::shared_ptr<const Windows> windows;
        std::shared_ptr<Workspace> workspace;
    };

    class Outcome {
    public:
        static Outcome ready() { return Outcome(true, {}); }
        static Outcome failed(std::string text) { return Outcome(false, std::move(text)); }

        bool isReady() const { return ready_; }
        // The text the caller reports; empty when ready.
        const std::string& failureText() const { return text_; }

        friend bool operator==(const Outcome&, const Outcome&) = default;

    private:
        Outcome(bool ready, std::string text) : ready_(ready), text_(std::move(text)) {}
        bool ready_;
        std::string text_;
    };

    struct Waiter {
        std::function<void()> onNeedsApproval;
        std::function<void(const Outcome&)> completion;
    };

    // The process's one instance. The program's entry installs it once with the real ports,
    // before the first use of `shared`, which stops the process when nothing was installed.
    static void install(Ports ports);
    static std::shared_ptr<SystemExtension> shared();
    // Tests only: forgets the installed instance.
    static void resetForTesting();

    // A gate of its own over the given ports; `install` makes the shared one this way, tests
    // make as many as they like.
    static std::shared_ptr<SystemExtension> create(Ports ports);

    // The extension of the tunnel engine in use.
    static std::string identifier();

    // At launch: lists the installed copies and activates the bundle's copy when an enabled one
    // is installed.
    void refreshIfInstalled();
    // Calls `completion` exactly once: before returning when the extension is already active,
    // else from the answer that ends the activation. `onNeedsApproval` may be called any number
    // of times before that, also from within this call.
    void ensureActive(std::function<void()> onNeedsApproval, std::function<void(const Outcome&)> completion);

    // A failure's text: the code's name and the description for the extension domain, the
    // description with domain and code for any other.
    static std::string describe(const PlatformError& error);

    // Read for tests and diagnostics.
    bool active() const { return active_; }
    bool awaitingApproval() const { return awaitingApproval_; }
    const std::shared_ptr<SystemExtensionRequest>& inFlight() const { return inFlight_; }
    std::size_t waiterCount() const { return waiters_.size(); }
    const std::shared_ptr<Alert>& approvalSheet() const { return approvalSheet_; }

    // The answers of the extension manager.
    SystemExtensionReplacementAction actionForReplacingExtension(const std::shared_ptr<SystemExtensionRequest>& request,
                                                                 const SystemExtensionProperties& existing,
                                                                 const SystemExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const std::shared_ptr<SystemExtensionRequest>& request) override;
    void didFinishWithResult(const std::shared_ptr<SystemExtensionRequest>& request, std::int64_t result) override;
    void didFailWithError(const std::shared_ptr<SystemExtensionRequest>& request, const PlatformError& error) override;
    void foundProperties(const std::shared_ptr<SystemExtensionRequest>& request,
                         const std::vector<SystemExtensionProperties>& properties) override;

private:
    explicit SystemExtension(Ports ports);

    void submitActivation(std::string_view reason);
    void finish(const Outcome& outcome);

    void showApprovalSheet();
    void dismissApprovalSheet();
    // Needs no gate: the user may answer the sheet at any time.
    static void openExtensionSettings(Workspace& workspace, Log& log);
    void alertNotInApplications();

    void log(std::string_view line) const;
    std::string bundlePath() const;

    Ports ports_;
    bool active_ = false;
    std::shared_ptr<SystemExtensionRequest> inFlight_;
    std::vector<Waiter> waiters_;
    bool awaitingApproval_ = false;
    std::shared_ptr<Alert> approvalSheet_;
};

}  // namespace norv
