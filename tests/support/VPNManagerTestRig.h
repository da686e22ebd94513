// A VPN manager wired to test doubles of every port it uses, with its own extension gate, for
// the tests of the manager and of whatever holds it.
//
// Header-only on purpose: the support library links before the tunnel library, so the rig is
// compiled into each test program that includes it instead.
//
// The doubles are made at construction; `launch()` makes the manager (which loads the
// configuration at once), so a test may seed the preferences first. Time is the ManualQueue's:
// `settle()` runs the queue and answers every waiting preference operation until nothing is left.
#pragma once

#include <memory>

#include "platform/LocalNotificationCenter.h"
#include "support/CapturingLog.h"
#include "support/FakeAlerts.h"
#include "support/FakeBundle.h"
#include "support/FakeDarwinNotify.h"
#include "support/FakeNetworkExtension.h"
#include "support/FakeSystemExtensions.h"
#include "support/FakeSystemInfo.h"
#include "support/FakeUserNotifications.h"
#include "support/FakeWindows.h"
#include "support/FakeWorkspace.h"
#include "support/InMemoryUserDefaultsProvider.h"
#include "support/ManualQueue.h"
#include "tunnel/SystemExtension.h"
#include "tunnel/TunnelEngine.h"
#include "tunnel/VPNManager.h"

namespace norv {

class VPNManagerTestRig {
public:
    // The engine is decided for the process from the system version: 15 runs the SDK engine, 14
    // the legacy one.
    explicit VPNManagerTestRig(TunnelEngine engine = TunnelEngine::sdk) {
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<FakeSystemInfo>(
            engine == TunnelEngine::sdk ? OperatingSystemVersion{15, 0, 0} : OperatingSystemVersion{14, 7, 0}));
        systemExtension = SystemExtension::create({systemExtensions, log, bundle, alerts, windows, workspace});
    }

    ~VPNManagerTestRig() {
        // The manager first: its observations end before the centre and the queue go.
        vpn.reset();
        systemExtension.reset();
        TunnelEngine::resetForTesting();
    }

    VPNManagerTestRig(const VPNManagerTestRig&) = delete;
    VPNManagerTestRig& operator=(const VPNManagerTestRig&) = delete;

    VPNManager::Ports ports() {
        return {queue, log, networkExtension, notificationCenter, userDefaults, userNotifications, darwinNotify,
                systemExtension};
    }

    // Makes the manager. Its first load waits until the test answers it (or settles).
    VPNManager& launch() {
        vpn = VPNManager::create(ports());
        return *vpn;
    }

    // Runs the queue and answers preference operations with success until neither has work.
    void settle() {
        do {
            queue->runUntilIdle();
        } while (networkExtension->answerAll() > 0);
    }

    // Finishes the activation in flight with success; the gate answers ready from then on.
    void activateExtension() {
        if (auto request = systemExtension->inFlight()) systemExtensions->finish(request, SystemExtensionResult::completed);
    }

    // The configuration the manager holds and its session; none before the first load.
    std::shared_ptr<FakeTunnelProviderManager> configuration() const {
        if (!vpn) return nullptr;
        return std::dynamic_pointer_cast<FakeTunnelProviderManager>(vpn->manager());
    }
    std::shared_ptr<FakeTunnelProviderSession> session() const {
        auto held = configuration();
        return held ? held->session() : nullptr;
    }

    // The system reports a new status of the held configuration's tunnel; delivered at once.
    void report(VPNStatus status) {
        if (auto held = session()) held->setStatus(status);
        queue->runUntilIdle();
    }

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<LocalNotificationCenter> notificationCenter = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<FakeNetworkExtension> networkExtension = FakeNetworkExtension::create(notificationCenter);
    std::shared_ptr<InMemoryUserDefaultsProvider> userDefaults = std::make_shared<InMemoryUserDefaultsProvider>();
    std::shared_ptr<FakeUserNotifications> userNotifications = std::make_shared<FakeUserNotifications>();
    std::shared_ptr<FakeDarwinNotify> darwinNotify = std::make_shared<FakeDarwinNotify>();
    std::shared_ptr<FakeSystemExtensions> systemExtensions = std::make_shared<FakeSystemExtensions>();
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::shared_ptr<SystemExtension> systemExtension;
    std::shared_ptr<VPNManager> vpn;
};

}  // namespace norv
