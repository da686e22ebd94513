/*
 * Picks the tunnel engine from the operating system version and keeps the answer in one
 * mutex-guarded state. `install` stores the system facts, the first `current` turns them into a
 * decision, and later calls return that decision without looking at the facts again. `forSystem`
 * holds the rule and touches no shared state, so `current` can call it while holding the lock.
 */
#include "tunnel/TunnelEngine.h"

#include <mutex>
#include <optional>
#include <utility>

#include "foundation/Fatal.h"

namespace norv {
namespace {

constexpr OperatingSystemVersion firstSdkSystem{15, 0, 0};

// A mutex rather than std::call_once: the decision must be forgettable between tests.
struct State {
    std::mutex mutex;
    std::shared_ptr<const SystemInfo> systemInfo;
    std::optional<TunnelEngine> engine;
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

void TunnelEngine::install(std::shared_ptr<const SystemInfo> systemInfo) {
    State& current = state();
    std::lock_guard lock(current.mutex);
    // Facts installed after the first `current` change nothing, because the stored decision wins.
    current.systemInfo = std::move(systemInfo);
}

TunnelEngine TunnelEngine::current() {
    State& current = state();
    std::lock_guard lock(current.mutex);
    if (!current.engine) {
        if (!current.systemInfo) fatalError("The tunnel engine was asked for before the system facts were installed");
        current.engine = forSystem(*current.systemInfo);
    }
    return *current.engine;
}

TunnelEngine TunnelEngine::forSystem(const SystemInfo& systemInfo) {
    // The bound is inclusive: 14.7.1 gives legacy, 15.0.0 gives sdk.
    return systemInfo.isOperatingSystemAtLeast(firstSdkSystem) ? sdk : legacy;
}

void TunnelEngine::resetForTesting() {
    State& current = state();
    std::lock_guard lock(current.mutex);
    // Both go together: a decision left behind would outlive the facts it came from and hide the
    // next installed ones.
    current.systemInfo.reset();
    current.engine.reset();
}

const std::set<std::string, std::less<>>& TunnelEngine::providerBundleIdentifiers() {
    static const std::set<std::string, std::less<>> identifiers{std::string(legacyProviderBundleIdentifier),
                                                                std::string(sdkProviderBundleIdentifier)};
    return identifiers;
}

std::string_view TunnelEngine::providerBundleIdentifier() const {
    return value_ == sdk ? sdkProviderBundleIdentifier : legacyProviderBundleIdentifier;
}

std::string_view TunnelEngine::pageName() const { return value_ == sdk ? "sdk" : "legacy"; }

}  // namespace norv
