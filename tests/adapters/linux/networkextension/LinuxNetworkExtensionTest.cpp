/*
 * Checks the property-list file that stores VPN configurations, the messages exchanged with the
 * tunnel provider, and the managers and connections built on that file. The file tests turn each
 * stored item into XML before and after a change, so that damage to entries the model cannot hold
 * shows up. The extension tests run on a manual queue: the answer to a save, load or removal
 * arrives only when the test drains the queue, so its effect is checked after that. One sample
 * protocol serves all three groups, and one sample file with foreign entries serves both the file
 * and the extension tests.
 */
#include "adapters/linux/networkextension/LinuxNetworkExtension.h"

#include <gtest/gtest.h>

#include "adapters/linux/networkextension/TunnelProviderWire.h"
#include "adapters/linux/networkextension/VPNPreferencesFile.h"
#include "adapters/linux/system/PlistNode.h"
#include "platform/LocalNotificationCenter.h"
#include "support/CapturingLog.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {
namespace fs = std::filesystem;

// Holds each kind of provider value the tests use: text, bytes, a list and a map. The bytes 0 and
// 0xff would not survive being treated as text, and the empty token and empty bytes must come back
// as empty, not as missing. Each call builds an equal object, so tests can compare a loaded
// protocol with a fresh one.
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
    // The "preferences" folder does not exist yet, so the first save has to create it.
    const VPNPreferencesFile file(folder / "preferences" / "vpn-configurations.plist");
    // A file that was never written reads as an empty list, not as an error.
    EXPECT_EQ(file.load().value().size(), 0u);
    // The second entry has the opposite flags and no protocol, so flags swapped on the way or a
    // protocol made up on loading would be noticed.
    for (const auto& configuration : std::vector<StoredVPNConfiguration>{
             {"A-1", "dOZU tunnel", true, false, everyKindOfValue()},
             {"B-2", "other", false, true, std::nullopt},
         }) {
        ASSERT_TRUE(file.save(configuration).has_value());
    }
    const auto loaded = file.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].identifier, "A-1");
    EXPECT_EQ((*loaded)[0].localizedDescription, "dOZU tunnel");
    EXPECT_TRUE((*loaded)[0].enabled);
    EXPECT_EQ((*loaded)[0].protocol, everyKindOfValue());
    EXPECT_EQ((*loaded)[1].protocol, std::nullopt);
    EXPECT_TRUE((*loaded)[1].onDemandEnabled);
    // Compared as a whole: the owner may read and write, and any further permission fails the
    // test, since the stored values can include a token.
    EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Entries this application does not hold in its model: another configuration with values of
// every property-list type, items that are no configuration, an entry without an identifier, and
// keys of its own configuration that it does not know.
constexpr const char* foreignEntries = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>identifier</key><string>OTHER</string><key>enabled</key><integer>1</integer>
 <key>protocol</key><dict><key>providerBundleIdentifier</key><string>org.example.vpn</string>
  <key>excludeLocalNetworks</key><string>yes</string>
  <key>providerConfiguration</key><dict><key>mtu</key><integer>1400</integer><key>split</key><true/>
   <key>ratio</key><real>0.25</real><key>since</key><date>2026-05-01T10:00:00Z</date><key>blob</key><data>AAEC/w==</data>
   <key>mixed</key><array><dict><key>k</key><integer>-3</integer></dict><integer>7</integer><string>s</string><false/></array>
   <key>nested</key><dict><key>n</key><integer>2</integer></dict></dict></dict>
 <key>onDemandRules</key><array><dict><key>action</key><integer>1</integer></dict></array></dict>
<string>a stray item</string>
<integer>42</integer>
<dict><key>localizedDescription</key><string>no identifier</string><key>port</key><integer>8</integer></dict>
<dict><key>identifier</key><string>MINE</string><key>localizedDescription</key><string>old</string>
 <key>enabled</key><true/><key>onDemandEnabled</key><false/><key>extra</key><integer>5</integer>
 <key>protocol</key><dict><key>providerBundleIdentifier</key><string>com.brenhold.norv.tunnel</string>
  <key>excludeLocalNetworks</key><true/>
  <key>providerConfiguration</key><dict><key>nodeAddress</key><string>192.0.2.1</string><key>mtu</key><integer>1400</integer></dict></dict></dict>
</array></plist>)";

// The items of a property list's array, each in its XML form.
std::vector<std::string> items(std::string_view content) {
    // Content that cannot be parsed gives a null root, and the loop then yields an empty list.
    const PlistNode root = Plists::parse(content);
    std::vector<std::string> result;
    for (std::uint32_t i = 0; root && i < plist_array_get_size(root.get()); ++i) {
        // Each item gets an array of its own, so that it can be printed alone as a full property
        // list.
        PlistNode wrapped(plist_new_array());
        // Appending hands the node over to the new array, while the item still belongs to the
        // parsed tree. Without the copy both would free it.
        plist_array_append_item(wrapped.get(), plist_copy(plist_array_get_item(root.get(), i)));
        result.push_back(Plists::toXml(wrapped.get()));
    }
    return result;
}

// Starts each test from the sample file. `folder` is declared first because `file` takes its path
// from it.
class VPNPreferencesFileEntriesTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the preferences object is made while its
    // file does not exist yet.
    VPNPreferencesFileEntriesTest() { folder.write("vpn.plist", foreignEntries); }

    std::vector<std::string> itemsNow() const { return items(folder.read("vpn.plist")); }
    // Takes its list by value, so the caller's stays whole. It relies on MINE being the last item
    // and does not fit a list where another was added behind it.
    static std::vector<std::string> untouched(std::vector<std::string> all) {
        all.pop_back();  // MINE, the last one
        return all;
    }

    TemporaryFolder folder;
    VPNPreferencesFile file{folder / "vpn.plist"};
    // Goes through the same parsing and printing as itemsNow(), so differences in spacing between
    // the sample text and a saved file do not count.
    std::vector<std::string> before = items(foreignEntries);
};

TEST_F(VPNPreferencesFileEntriesTest, ASaveChangesOnlyWhatItsConfigurationHolds) {
    auto loaded = file.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Of the five items only OTHER and MINE are configurations with an identifier. The other three
    // are left out of the loaded list but must stay in the file.
    ASSERT_EQ(loaded->size(), 2u);
    StoredVPNConfiguration mine = loaded->back();
    ASSERT_EQ(mine.identifier, "MINE");
    mine.localizedDescription = "dOZU tunnel";
    ASSERT_TRUE(file.save(mine).has_value());

    auto after = itemsNow();
    ASSERT_EQ(after.size(), before.size());
    // The four items before MINE must be the same, dates, reals and mixed arrays included.
    EXPECT_EQ(untouched(after), untouched(before));
    // Its unknown key and its unchanged protocol, with the value the model cannot hold, stay.
    EXPECT_NE(after.back().find("<integer>5</integer>"), std::string::npos) << after.back();
    EXPECT_NE(after.back().find("<key>mtu</key>"), std::string::npos) << after.back();
    EXPECT_NE(after.back().find("<string>dOZU tunnel</string>"), std::string::npos) << after.back();

    // A new protocol replaces the old one whole; the rest stays.
    mine.protocol = everyKindOfValue();
    ASSERT_TRUE(file.save(mine).has_value());
    after = itemsNow();
    EXPECT_EQ(untouched(after), untouched(before));
    // "mtu" lies inside the replaced protocol and goes with it; "extra" lies beside the protocol
    // and stays.
    EXPECT_EQ(after.back().find("<key>mtu</key>"), std::string::npos) << after.back();
    EXPECT_NE(after.back().find("<key>extra</key>"), std::string::npos) << after.back();
    EXPECT_EQ(file.load()->back().protocol, everyKindOfValue());

    // A new configuration goes at the end.
    ASSERT_TRUE(file.save({"NEW", "new", true, false, std::nullopt}).has_value());
    after = itemsNow();
    ASSERT_EQ(after.size(), before.size() + 1);
    // Of the six items now, the last two are MINE and NEW, which leaves the same four as before.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 2), untouched(before));
}

TEST_F(VPNPreferencesFileEntriesTest, ARemovalTakesOnlyItsConfiguration) {
    ASSERT_TRUE(file.remove("MINE").has_value());
    EXPECT_EQ(itemsNow(), untouched(before));
    // Removing an identifier that is not there succeeds and leaves the items as they are.
    ASSERT_TRUE(file.remove("MISSING").has_value());
    EXPECT_EQ(itemsNow(), untouched(before));
}

TEST(VPNPreferencesFileTest, AnUnreadableFileIsKeptAsideAndTheTunnelStartsAfresh) {
    // A binary property list whose key is UTF-16 text with U+0000: the library aborts on it.
    const std::string nulKey = std::string("bplist00\xa1\x01\xd1\x02\x03\x62\x00\x41\x00\x00\x51x", 20) +
                               std::string("\x00\x08\x00\x0a\x00\x0d\x00\x12", 8) + std::string(6, '\0') +
                               std::string("\x02\x01", 2) + std::string(7, '\0') + "\x04" + std::string(8, '\0') +
                               std::string(7, '\0') + "\x14";
    // The name of each case appears in the failure messages. The dictionary is a valid property
    // list, but the file must hold an array, so it counts as unreadable as well.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""}, {"not a property list", "not a property list"},
        {"a dictionary at the top", "<plist version=\"1.0\"><dict/></plist>"}, {"a UTF-16 key with U+0000", nulKey}};
    for (const auto& [name, content] : cases) {
        TemporaryFolder folder;
        folder.write("vpn.plist", content);
        auto log = std::make_shared<CapturingLog>();
        const VPNPreferencesFile file(folder / "vpn.plist", log);
        // The load itself moves the file aside and answers with an empty list, so the caller sees
        // no error.
        const auto loaded = file.load();
        ASSERT_TRUE(loaded.has_value()) << name << ": " << loaded.error();
        EXPECT_TRUE(loaded->empty()) << name;
        EXPECT_FALSE(fs::exists(folder / "vpn.plist")) << name;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder.path())) aside.push_back(entry.path());
        // Exactly one file in the folder, under a new name, means that it was renamed and that no
        // empty replacement was written yet.
        ASSERT_EQ(aside.size(), 1u) << name;
        EXPECT_EQ(aside[0].filename().string().rfind("vpn.plist.unreadable-", 0), 0u) << aside[0];
        // The old content must be kept byte for byte, zero bytes included.
        EXPECT_EQ(folder.read(aside[0].filename().string()), content) << name;
        ASSERT_EQ(log->lines().size(), 1u) << name;
        EXPECT_EQ(log->lines()[0].rfind("[VPN] " + (folder / "vpn.plist").string() + " could not be read (", 0), 0u)
            << log->lines()[0];
        // The log names the new path, so that a user can find the old file again.
        EXPECT_NE(log->lines()[0].find("; kept aside as " + aside[0].string() + ", starting afresh"), std::string::npos)
            << log->lines()[0];

        ASSERT_TRUE(file.save({"A-1", "dOZU tunnel", true, false, everyKindOfValue()}).has_value()) << name;
        EXPECT_EQ(file.load()->size(), 1u) << name;
        // Still the one line from the first load: the save and the load after it found nothing
        // more to report.
        EXPECT_EQ(log->lines().size(), 1u) << name;
    }
}

TEST(TunnelProviderWireTest, MessagesReadBackAndGarbageReadsAsNothing) {
    // The challenge travels beside the message, not inside it, so it is read from the decoded
    // wrapper.
    const auto start = TunnelProviderWire::decodeToProvider(
        TunnelProviderWire::encode(TunnelProviderWire::Start{everyKindOfValue(), {{"activationAttemptId", "X"}}}, "c0ffee"));
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->challenge, "c0ffee");
    EXPECT_EQ(std::get<TunnelProviderWire::Start>(start->message).protocol, everyKindOfValue());
    EXPECT_EQ(std::get<TunnelProviderWire::Start>(start->message).options.at("activationAttemptId"), "X");
    // A message without a challenge reads as one with an empty challenge.
    EXPECT_EQ(TunnelProviderWire::decodeToProvider(R"({"type":"stop"})")->challenge, "");
    const auto challenge = TunnelProviderWire::decodeToApplication(TunnelProviderWire::encode(TunnelProviderWire::Challenge{"c0ffee"}));
    ASSERT_TRUE(challenge.has_value());
    EXPECT_EQ(std::get<TunnelProviderWire::Challenge>(*challenge).value, "c0ffee");
    const auto reply = TunnelProviderWire::decodeToApplication(TunnelProviderWire::encode(TunnelProviderWire::Reply{7, std::nullopt}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(std::get<TunnelProviderWire::Reply>(*reply).id, 7u);
    // A reply without data must stay apart from one with empty data.
    EXPECT_EQ(std::get<TunnelProviderWire::Reply>(*reply).data, std::nullopt);
    // In order: no content, an array at the top, a start without its protocol, data that is not
    // Base64, a provider value of the wrong type deep inside, and an unknown type. Each must read
    // as nothing, never as a message filled in by half.
    for (const char* garbage : {"", "[]", "{\"type\":\"start\"}", "{\"type\":\"message\",\"id\":1,\"data\":\"***\"}",
                                "{\"type\":\"start\",\"protocol\":{\"providerConfiguration\":{\"k\":{\"data\":1}}},\"options\":{}}",
                                "{\"type\":\"launch\"}"}) {
        EXPECT_FALSE(TunnelProviderWire::decodeToProvider(garbage).has_value()) << garbage;
    }
    // A challenge may be left out, but one that is not text spoils the whole message.
    EXPECT_FALSE(TunnelProviderWire::decodeToProvider(R"({"type":"stop","challenge":7})").has_value());
    // Towards the application the challenge is the message itself, so an empty one is refused.
    EXPECT_EQ(TunnelProviderWire::decodeToApplication(R"({"type":"challenge","challenge":""})"), std::nullopt);
    // A number written as text is not converted.
    EXPECT_EQ(TunnelProviderWire::decodeToApplication("{\"type\":\"status\",\"status\":\"3\"}"), std::nullopt);
}

// Gives each test an extension over its own preferences file. Members are built in the order they
// are declared: the center needs the queue, and the extension needs the queue, the center and the
// preferences.
class LinuxNetworkExtensionTest : public ::testing::Test {
protected:
    LinuxNetworkExtensionTest() {
        // The observation is kept as a member, so that it lasts as long as the test; `notified`
        // collects the object passed with each post.
        observation = center->addObserver(NotificationNames::vpnStatusDidChange, nullptr,
                                          [this](const void* object) { notified.push_back(object); });
    }

    TemporaryFolder folder;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<LocalNotificationCenter> center = std::make_shared<LocalNotificationCenter>(*queue);
    std::shared_ptr<VPNPreferencesFile> preferences = std::make_shared<VPNPreferencesFile>(folder / "vpn.plist");
    std::vector<std::string> askedFor;
    // The last argument is asked for the provider's path. It notes the identifier and then fails
    // with an error of its own, so no provider is found in these tests and that error can be
    // recognised when it comes back.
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
    // A manager that was never saved has a connection, but an invalid one.
    EXPECT_EQ(manager->connection()->status(), VPNStatus::invalid);
    manager->setProtocolConfiguration(everyKindOfValue());
    manager->setLocalizedDescription("dOZU tunnel");
    manager->setEnabled(true);
    // The outer optional tells whether the answer came, the inner one whether it was an error.
    std::optional<std::optional<PlatformError>> saved;
    manager->saveToPreferences([&](std::optional<PlatformError> error) { saved = error; });
    // The completion must wait for the queue, so a caller can rely on its own code after the call
    // running first.
    EXPECT_FALSE(saved.has_value()) << "answered within the call";
    queue->runUntilIdle();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, std::nullopt);
    // The save alone moves the status from invalid to disconnected.
    EXPECT_EQ(manager->connection()->status(), VPNStatus::disconnected);
    // Nothing stopped: a post would read as the stop of a tunnel and delay the first start.
    EXPECT_TRUE(notified.empty());

    std::optional<NetworkExtension::Managers> loaded;
    extension.loadAllFromPreferences([&](auto managers) { loaded = managers.value(); });
    queue->runUntilIdle();
    ASSERT_EQ(loaded->size(), 1u);
    // Compares the pointers: the loaded manager shares the connection the first one handed out, so
    // whoever holds it keeps seeing the right status.
    EXPECT_EQ((*loaded)[0]->connection(), manager->connection());
    EXPECT_EQ((*loaded)[0]->protocolConfiguration(), everyKindOfValue());
    EXPECT_EQ((*loaded)[0]->localizedDescription(), "dOZU tunnel");
}

TEST_F(LinuxNetworkExtensionTest, StartIsRefusedAtOnceUntilTheProviderCanRun) {
    auto manager = extension.makeManager();
    auto connection = manager->connection();
    // Nothing is saved yet, which gives code 1. The refusal is the return value itself, so the
    // queue is not drained first.
    auto refused = connection->startVPNTunnel({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().domain, NEVPNErrorDomain);
    EXPECT_EQ(refused.error().code, 1);

    manager->setProtocolConfiguration(everyKindOfValue());
    manager->saveToPreferences({});
    queue->runUntilIdle();
    // Now the configuration is stored, but it was never enabled, which gives code 2.
    refused = connection->startVPNTunnel({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, 2) << "a disabled configuration";

    manager->setEnabled(true);
    manager->saveToPreferences({});
    queue->runUntilIdle();
    refused = connection->startVPNTunnel({});
    ASSERT_FALSE(refused.has_value());
    // With both conditions met, the error from the path lookup comes back unchanged.
    EXPECT_EQ(refused.error(), (PlatformError{"TestDomain", 4, "not here"}));
    // Asked just once: the two earlier refusals came before the provider was looked for.
    EXPECT_EQ(askedFor, std::vector<std::string>{"com.brenhold.norv.tunnel"});
    // A refused start leaves the status where it was.
    EXPECT_EQ(connection->status(), VPNStatus::disconnected);
    auto session = std::dynamic_pointer_cast<TunnelProviderSession>(connection);
    // Without a running tunnel the message is refused through the return value, and the handler is
    // not called.
    EXPECT_FALSE(session->sendProviderMessage(Bytes{1}, [](auto) { ADD_FAILURE() << "answered"; }).has_value());
}

TEST_F(LinuxNetworkExtensionTest, ARemovedConfigurationIsGoneAndItsConnectionInvalid) {
    auto manager = extension.makeManager();
    manager->setProtocolConfiguration(everyKindOfValue());
    manager->saveToPreferences({});
    // The save has to be finished first, so that there is a stored configuration to remove.
    queue->runUntilIdle();
    manager->removeFromPreferences({});
    queue->runUntilIdle();
    // Back to the status of a manager that was never saved.
    EXPECT_EQ(manager->connection()->status(), VPNStatus::invalid);
    EXPECT_EQ(preferences->load().value().size(), 0u);
    std::optional<PlatformError> reloadError;
    // Reloading through the manager still held reports an error, so it cannot pass for a stored
    // configuration.
    manager->loadFromPreferences([&](auto error) { reloadError = error; });
    queue->runUntilIdle();
    ASSERT_TRUE(reloadError.has_value());
    EXPECT_EQ(reloadError->domain, NEVPNErrorDomain);
}

TEST_F(LinuxNetworkExtensionTest, ASaveOverUnreadablePreferencesStartsAfreshAndKeepsTheOldFileAside) {
    folder.write("vpn.plist", "garbage");
    auto manager = extension.makeManager();
    std::optional<std::optional<PlatformError>> error;
    // Nested for the same reason as above: a save that never answered would otherwise look like
    // one without an error.
    manager->saveToPreferences([&](auto e) { error = e; });
    queue->runUntilIdle();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, std::nullopt);
    // Only the new configuration is in the fresh file.
    EXPECT_EQ(preferences->load().value().size(), 1u);
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().filename() != "vpn.plist") contents.push_back(folder.read(entry.path().filename().string()));
    }
    // One comparison covers both points: just one other file exists, and it holds the old content.
    EXPECT_EQ(contents, std::vector<std::string>{"garbage"});
}

TEST_F(LinuxNetworkExtensionTest, SavingALoadedConfigurationKeepsTheEntriesItDoesNotHold) {
    folder.write("vpn.plist", foreignEntries);
    std::optional<NetworkExtension::Managers> loaded;
    extension.loadAllFromPreferences([&](auto managers) { loaded = managers.value(); });
    queue->runUntilIdle();
    // The managers stand for OTHER and MINE, so index 1 is MINE, the last item of the file.
    ASSERT_EQ(loaded->size(), 2u);
    (*loaded)[1]->setEnabled(false);
    (*loaded)[1]->saveToPreferences({});
    queue->runUntilIdle();

    auto before = items(foreignEntries);
    auto after = items(folder.read("vpn.plist"));
    ASSERT_EQ(after.size(), before.size());
    // The last item is left out on both sides because it is the one that was changed.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), std::vector<std::string>(before.begin(), before.end() - 1));
    // The change itself did reach the file; an unchanged file would pass the comparison above.
    EXPECT_FALSE(preferences->load().value()[1].enabled);
}

}  // namespace
}  // namespace norv
