/*
 * Checks how the engine follows from the operating system version, that the choice is then frozen
 * for the whole process, and which provider identifiers belong to it. The version comes from a
 * fake, passed straight to forSystem for the plain rule, or handed to install for the choice that
 * current reads. That choice is shared by the process, so the fixture resets it around each test
 * and install has to come before current.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeSystemInfo.h"
#include "tunnel/TunnelEngine.h"

namespace norv {
namespace {

class TunnelEngineTest : public ::testing::Test {
protected:
    void SetUp() override { TunnelEngine::resetForTesting(); }
    void TearDown() override { TunnelEngine::resetForTesting(); }
};

TEST_F(TunnelEngineTest, FifteenAndLaterRunTheSdkEngine) {
    struct Case {
        OperatingSystemVersion version;
        TunnelEngine expected;
    };
    // The rows close in on the border from both sides: 14.99.99 is still legacy and 15.0.0 is
    // already sdk, whatever the minor and patch numbers say.
    const std::vector<Case> cases{
        {{13, 0, 0}, TunnelEngine::legacy},  {{14, 7, 1}, TunnelEngine::legacy}, {{14, 99, 99}, TunnelEngine::legacy},
        {{15, 0, 0}, TunnelEngine::sdk},     {{15, 0, 1}, TunnelEngine::sdk},    {{15, 4, 0}, TunnelEngine::sdk},
        {{16, 0, 0}, TunnelEngine::sdk},     {{0, 0, 0}, TunnelEngine::legacy},
    };
    for (const Case& c : cases) {
        const std::string version = std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                                    std::to_string(c.version.patch);
        EXPECT_EQ(TunnelEngine::forSystem(FakeSystemInfo(c.version)).pageName(), c.expected.pageName()) << version;
    }
}

TEST_F(TunnelEngineTest, CurrentIsDecidedOnceForEveryThread) {
    auto systemInfo = std::make_shared<FakeSystemInfo>(OperatingSystemVersion{14, 6, 0});
    TunnelEngine::install(systemInfo);
    // The slots start as sdk, the opposite of what 14.6.0 gives, so a thread that never stored its
    // answer would fail the check below.
    std::vector<TunnelEngine> seen(6, TunnelEngine::sdk);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index) {
        // The index is captured by value because the loop moves on while the threads run. Each
        // thread writes its own element, so no lock is needed.
        threads.emplace_back([&, index] { seen[index] = TunnelEngine::current(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (TunnelEngine engine : seen) EXPECT_TRUE(engine == TunnelEngine::legacy);

    // The installed object now reports 15.0.0, yet current must keep the answer it gave for
    // 14.6.0.
    systemInfo->setOperatingSystemVersion({15, 0, 0});
    EXPECT_TRUE(TunnelEngine::current() == TunnelEngine::legacy);
}

TEST_F(TunnelEngineTest, EachEngineHasItsProviderAndBothBelongToTheApplication) {
    EXPECT_EQ(TunnelEngine(TunnelEngine::legacy).providerBundleIdentifier(), "com.brenhold.norv.tunnel");
    EXPECT_EQ(TunnelEngine(TunnelEngine::sdk).providerBundleIdentifier(), "com.brenhold.norv.sdk-xray");
    EXPECT_EQ(TunnelEngine(TunnelEngine::legacy).pageName(), "legacy");
    EXPECT_EQ(TunnelEngine(TunnelEngine::sdk).pageName(), "sdk");
    for (OperatingSystemVersion version : {OperatingSystemVersion{14, 0, 0}, OperatingSystemVersion{15, 0, 0}}) {
        // Without this reset the second pass would meet the choice already made for 14.0.0.
        TunnelEngine::resetForTesting();
        TunnelEngine::install(std::make_shared<FakeSystemInfo>(version));
        (void)TunnelEngine::current();
        EXPECT_EQ(TunnelEngine::providerBundleIdentifiers(),
                  (std::set<std::string, std::less<>>{"com.brenhold.norv.tunnel", "com.brenhold.norv.sdk-xray"}));
    }
}

using TunnelEngineDeathTest = TunnelEngineTest;

// SetUp has cleared the installed facts, so current has nothing to decide from. EXPECT_DEATH runs
// the call in a child process and matches its error output, which lets the test process itself
// survive.
TEST_F(TunnelEngineDeathTest, AskingBeforeTheSystemFactsAreInstalledStopsTheProcess) {
    EXPECT_DEATH((void)TunnelEngine::current(), "before the system facts were installed");
}

}  // namespace
}  // namespace norv
