// Which of the two packet-tunnel engines this machine runs: the legacy engine below system
// version 15.0.0, the SDK engine from 15.0.0 on. The connect road, the system-extension
// activation and the page's information script all read `current`.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/SystemInfo.h"

namespace norv {

class TunnelEngine {
public:
    enum Case { legacy, sdk };

    static constexpr std::string_view legacyProviderBundleIdentifier = "com.brenhold.norv.tunnel";
    static constexpr std::string_view sdkProviderBundleIdentifier = "com.brenhold.norv.sdk-xray";

    constexpr TunnelEngine(Case value) : value_(value) {}

    // The process entry installs the system facts once, before the first use of current().
    static void install(std::shared_ptr<const SystemInfo> systemInfo);
    // Decided on first use, from any thread, and the same for the rest of the process. Stops the
    // process when nothing was installed.
    static TunnelEngine current();
    // The decision itself: at least 15.0.0 runs the SDK engine.
    static TunnelEngine forSystem(const SystemInfo& systemInfo);
    // Tests only: forgets the installed facts and the decision. Must not overlap any other use.
    static void resetForTesting();

    // Both engines' identifiers, whatever engine runs: a tunnel configuration whose provider has
    // either one is the application's own.
    static const std::set<std::string, std::less<>>& providerBundleIdentifiers();

    constexpr Case value() const { return value_; }
    std::string_view providerBundleIdentifier() const;
    // How the page is told the engine: "sdk" or "legacy".
    std::string_view pageName() const;

    friend constexpr bool operator==(TunnelEngine, TunnelEngine) = default;

private:
    Case value_;
};

}  // namespace norv
