#include "adapters/linux/networkextension/LinuxNetworkExtension.h"

#include <gtest/gtest.h>

#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/networkextension/VPNPreferencesFile.h"
#include "platform/LocalNotificationCenter.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

TunnelProviderProtocol everyKindOfValue() {
    TunnelProviderProtocol protocol;
    protocol.providerBundleIdentifier = "com.brenhold.norv.tunnel";
    protocol.serverAddress = "192.0.2.10:443";
    protocol.excludeLocalNetworks = true;
    protocol.providerConfiguration = {
        {"nodeAddress", std::string("192.0.2.10")},
        {"xrayConfig", Bytes{'{', '}', 0, 0xff}},
        {"dns", std::vector<std::string>{"1.1.1.1", "1.0.0.1"}},
        {"failover", std::map<std::string, std::string>{{"apiBase", "https://example.org/"}, {"token", ""}}},
        {"empty", Bytes{}},
    };
    return protocol;
}

TEST(VPNPreferencesFileTest, KeepsEveryConfigurationAndEveryKindOfProviderValue) {
    TemporaryFolder folder;
    const VPNPreferencesFile file(folder / "preferences" / "vpn-configurations.plist");
    EXPECT_EQ(file.load().value().size(), 0u);
    const std::vector<StoredVPNConfiguration> stored{
        {"A-1", "dOZU tunnel", true, false, everyKindOfValue()},
        {"B-2", "other", false, true, std::nullopt},
    };
    ASSERT_TRUE(file.store(stored).has_value());
    const auto loaded = file.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].identifier, "A-1");
    EXPECT_EQ((*loaded)[0].localizedDescription, "dOZU tunnel");
    EXPECT_TRUE((*loaded)[0].enabled);
    EXPECT_EQ((*loaded)[0].protocol, everyKindOfValue());
    EXPECT_EQ((*loaded)[1].protocol, std::nullopt);
    EXPECT_TRUE((*loaded)[1].onDemandEnabled);
    EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(VPNPreferencesFileTest, AnUnreadableFileIsAnErrorAndStaysAsItWas) {
    TemporaryFolder folder;
    folder.write("vpn.plist", "not a property list");
    const VPNPreferencesFile file(folder / "vpn.plist");
    EXPECT_FALSE(file.load().has_value());
    EXPECT_EQ(folder.read("vpn.plist"), "not a property list");
}

TEST(TunnelProviderWireTest, MessagesReadBackAndGarbageReadsAsNothing) {
    const auto start = TunnelProviderWire::decodeToProvider(
        TunnelProviderWire::encode(TunnelProviderWire::Start{everyKindOfValue(), {{"activationAttemptId", "X"}}}));
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(std::get<TunnelProviderWire::Start>(*start).protocol, everyKindOfValue());
    EXPECT_EQ(std::get<TunnelProviderWire::Start>(*start).options.at("activationAttemptId"), "X");
    const auto reply = TunnelProviderWire::decodeToApplication(TunnelProviderWire::encode(TunnelProviderWire::Reply{7, std::nullopt}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(std::get<TunnelProviderWire::Reply>(*reply).id, 7u);
    EXPECT_EQ(std::get<TunnelProviderWire::Reply>(*reply).data, std::nullopt);
    for (const char* garbage : {"", "[]", "{\"type\":\"start\"}", "{\"type\":\"message\",\"id\":1,\"data\":\"***\"}",
                                "{\"type\":\"start\",\"protocol\":{\"providerConfiguration\":{\"k\":{\"data\":1}}},\"options\":{}}",
                                "{\"type\":\"launch\"}"}) {
        EXPECT_EQ(TunnelProviderWire::decodeToProvider(garbage), std::nullopt) << garbage;
    }
    EXPECT_EQ(TunnelProviderWire::decodeToApplication("{\"type\":\"status\",\"status\":\"3\"}"), std::nullopt);
}

class LinuxNetworkExtensionTest : public ::testing::Test {
protected:
    LinuxNetworkExtensionTest() {
        observation = center->addObserver(NotificationNames::vpnStatusDidChange, nullptr,
                                          [this](const void* object) { notified.push_back(object); });
    }

    TemporaryFolder folder;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<LocalNotificationCenter> center = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<VPNPreferencesFile> preferences = std::make_shared<VPNPreferencesFile>(folder / "vpn.plist");
    std::vector<std::string> askedFor;
    LinuxNetworkExtension extension{LinuxTunnelConnection::Environment{
        queue, center, preferences, [this](std::string_view identifier) -> Expected<fs::path, PlatformError> {
            askedFor.emplace_back(identifier);
            return unexpected(PlatformError{"TestDomain", 4, "not here"});
        }}};
    std::unique_ptr<NotificationObservation> observation;
    std::vector<const void*> notified;
};

TEST_F(LinuxNetworkExtensionTest, ASavedConfigurationLoadsWithTheSameConnectionObject) {
    auto manager = extension.makeManager();
    EXPECT_EQ(manager->connection()->status(), VPNStatus::invalid);
    manager->setProtocolConfiguration(everyKindOfValue());
    manager->setLocalizedDescription("dOZU tunnel");
    manager->setEnabled(true);
    std::optional<std::optional<PlatformError>> saved;
    manager->saveToPreferences([&](std::optional<PlatformError> error) { saved = error; });
    EXPECT_FALSE(saved.has_value()) << "answered within the call";
    queue->runUntilIdle();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, std::nullopt);
    EXPECT_EQ(manager->connection()->status(), VPNStatus::disconnected);
    // Nothing stopped: a post would read as the stop of a tunnel and delay the first start.
    EXPECT_TRUE(notified.empty());

    std::optional<NetworkExtension::Managers> loaded;
    extension.loadAllFromPreferences([&](auto managers) { loaded = managers.value(); });
    queue->runUntilIdle();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0]->connection(), manager->connection());
    EXPECT_EQ((*loaded)[0]->protocolConfiguration(), everyKindOfValue());
    EXPECT_EQ((*loaded)[0]->localizedDescription(), "dOZU tunnel");
}

TEST_F(LinuxNetworkExtensionTest, StartIsRefusedAtOnceUntilTheProviderCanRun) {
    auto manager = extension.makeManager();
    auto connection = manager->connection();
    auto refused = connection->startVPNTunnel({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().domain, NEVPNErrorDomain);
    EXPECT_EQ(refused.error().code, 1);

    manager->setProtocolConfiguration(everyKindOfValue());
    manager->saveToPreferences({});
    queue->runUntilIdle();
    refused = connection->startVPNTunnel({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, 2) << "a disabled configuration";

    manager->setEnabled(true);
    manager->saveToPreferences({});
    queue->runUntilIdle();
    refused = connection->startVPNTunnel({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (PlatformError{"TestDomain", 4, "not here"}));
    EXPECT_EQ(askedFor, std::vector<std::string>{"com.brenhold.norv.tunnel"});
    EXPECT_EQ(connection->status(), VPNStatus::disconnected);
    auto session = std::dynamic_pointer_cast<TunnelProviderSession>(connection);
    EXPECT_FALSE(session->sendProviderMessage(Bytes{1}, [](auto) { ADD_FAILURE() << "answered"; }).has_value());
}

TEST_F(LinuxNetworkExtensionTest, ARemovedConfigurationIsGoneAndItsConnectionInvalid) {
    auto manager = extension.makeManager();
    manager->setProtocolConfiguration(everyKindOfValue());
    manager->saveToPreferences({});
    queue->runUntilIdle();
    manager->removeFromPreferences({});
    queue->runUntilIdle();
    EXPECT_EQ(manager->connection()->status(), VPNStatus::invalid);
    EXPECT_EQ(preferences->load().value().size(), 0u);
    std::optional<PlatformError> reloadError;
    manager->loadFromPreferences([&](auto error) { reloadError = error; });
    queue->runUntilIdle();
    ASSERT_TRUE(reloadError.has_value());
    EXPECT_EQ(reloadError->domain, NEVPNErrorDomain);
}

TEST_F(LinuxNetworkExtensionTest, ASaveNeverReplacesPreferencesItCouldNotRead) {
    folder.write("vpn.plist", "garbage");
    auto manager = extension.makeManager();
    std::optional<PlatformError> error;
    manager->saveToPreferences([&](auto e) { error = e; });
    queue->runUntilIdle();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 5);
    EXPECT_EQ(folder.read("vpn.plist"), "garbage");
}

}  // namespace
}  // namespace norv
