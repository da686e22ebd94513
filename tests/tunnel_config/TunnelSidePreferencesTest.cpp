/*
 * Checks what the tunnel side reads from the shared defaults and which folders it keeps in the
 * group container. A test stores raw JSON, texts or lists in the fixture's in-memory suite, or
 * prepares files on disk, and then calls the static readers, so what is compared is the answer
 * after decoding and fallback. Badly shaped stored data is expected to give a default, while an
 * unavailable container, a refused suite or an environment not yet installed is expected to end
 * the process. The environment is shared by the whole process, so tests rely on the fixture
 * resetting it around them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tunnel_config/NetworkModel.h"
#include "tunnel_config/NewError.h"
#include "tunnel_config/SniffingModel.h"
#include "TunnelSideFixture.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class TunnelSidePreferences : public TunnelSideTest {};

// One missing or mistyped key discards the whole stored model; nothing is merged. With inboundPort
// left out, the stored true and false are dropped and the result is {false, true, 8080}, not
// {true, false, 8080}.
TEST_F(TunnelSidePreferences, NetworkModelIsReadWholeOrNotAtAll) {
    const NetworkModel defaults{false, true, 8080};
    EXPECT_EQ(NetworkModel::default_(), defaults);
    struct Case {
        const char* what;
        std::function<void()> store;
        NetworkModel expected;
    };
    // The complete model shows that a port of -1 is accepted without a range check and that the
    // unknown key "x" is ignored. The bad models store flags that differ from the defaults, so a
    // partial read would show.
    const std::vector<Case> cases{
        {"nothing stored", [] {}, defaults},
        {"a complete model", [&] { storeJson(XConstant::network, R"({"hideVPNIcon":true,"ipv6Enabled":false,"inboundPort":-1,"x":0})"); },
         NetworkModel{true, false, -1}},
        {"no inboundPort", [&] { storeJson(XConstant::network, R"({"hideVPNIcon":true,"ipv6Enabled":false})"); }, defaults},
        {"inboundPort as a text", [&] { storeJson(XConstant::network, R"({"hideVPNIcon":true,"ipv6Enabled":false,"inboundPort":"1080"})"); },
         defaults},
        {"a flag as a number", [&] { storeJson(XConstant::network, R"({"hideVPNIcon":1,"ipv6Enabled":false,"inboundPort":1080})"); },
         defaults},
        {"the JSON stored as a text", [&] { suite()->setString(XConstant::network, R"({"hideVPNIcon":true,"ipv6Enabled":false,"inboundPort":1})"); },
         defaults},
        {"bytes that are not JSON", [&] { storeJson(XConstant::network, "\xff\xfe"); }, defaults},
    };
    for (const Case& c : cases) {
        // The cases share one suite, so the key is cleared first; otherwise a case could be judged
        // on what an earlier one left there.
        suite()->remove(XConstant::network);
        c.store();
        EXPECT_EQ(NetworkModel::current(), c.expected) << c.what;
    }
}

TEST_F(TunnelSidePreferences, SniffingModelIsReadWholeOrNotAtAll) {
    const SniffingModel defaults{true, {"http", "tls"}, false, false, {}};
    EXPECT_EQ(SniffingModel::default_(), defaults);
    EXPECT_EQ(SniffingModel::current(), defaults);

    storeJson(XConstant::sniffing,
              R"({"enabled":false,"destOverride":["quic"],"metadataOnly":true,"routeOnly":true,"excludedDomains":["a.example"]})");
    EXPECT_EQ(SniffingModel::current(), (SniffingModel{false, {"quic"}, true, true, {"a.example"}}));

    // A text is not taken as a list of one. The false stored for enabled is lost with the rest,
    // and the default true comes back.
    storeJson(XConstant::sniffing,
              R"({"enabled":false,"destOverride":"quic","metadataOnly":true,"routeOnly":true,"excludedDomains":[]})");
    EXPECT_EQ(SniffingModel::current(), defaults);
    // An empty destOverride is valid, so here the missing excludedDomains alone causes the
    // fallback.
    storeJson(XConstant::sniffing, R"({"enabled":false,"destOverride":[],"metadataOnly":true,"routeOnly":true})");
    EXPECT_EQ(SniffingModel::current(), defaults);
}

TEST_F(TunnelSidePreferences, ModelsWriteExactlyTheirKeys) {
    // Whole documents are compared, so a key too many fails as surely as a key too few.
    EXPECT_EQ(NetworkModel::default_().encode(), *json::parse(R"({"hideVPNIcon":false,"ipv6Enabled":true,"inboundPort":8080})"));
    EXPECT_EQ(SniffingModel::default_().encode(),
              *json::parse(R"({"enabled":true,"destOverride":["http","tls"],"metadataOnly":false,"routeOnly":false,"excludedDomains":[]})"));
    // The empty destOverride must survive the round trip and not turn into the default "http" and
    // "tls".
    SniffingModel sniffing{false, {}, true, false, {"b.example"}};
    storeJson(XConstant::sniffing, json::serialize(sniffing.encode()));
    EXPECT_EQ(SniffingModel::current(), sniffing);
}

TEST_F(TunnelSidePreferences, DnsServersComeFromTheCurrentKey) {
    const Texts fallback{"8.8.8.8", "114.114.114.114"};
    EXPECT_EQ(XConstant::dnsKey(), "DNS");
    EXPECT_EQ(XConstant::dns(), fallback);

    suite()->setStringList("DNS", {"1.1.1.1"});
    EXPECT_EQ(XConstant::dns(), Texts{"1.1.1.1"});
    suite()->setStringList("DNS", {});
    EXPECT_EQ(XConstant::dns(), Texts{});  // an empty list is a stored list
    // A single text under the key is no list, so the fallback applies even though the text is a
    // usable address.
    suite()->setString("DNS", "1.1.1.1");
    EXPECT_EQ(XConstant::dns(), fallback);

    // The list stays under "DNS" while the key moves to "DNS_ALT", so getting the fallback proves
    // that only the current key is consulted.
    suite()->setStringList("DNS", {"1.1.1.1"});
    XConstant::setDnsKey("DNS_ALT");
    EXPECT_EQ(XConstant::dns(), fallback);
    suite()->setStringList("DNS_ALT", {"9.9.9.9", "149.112.112.112"});
    EXPECT_EQ(XConstant::dns(), (Texts{"9.9.9.9", "149.112.112.112"}));
    // Going back finds the first list again: changing the key neither moves nor erases what is
    // stored.
    XConstant::setDnsKey("DNS");
    EXPECT_EQ(XConstant::dns(), Texts{"1.1.1.1"});
}

TEST_F(TunnelSidePreferences, TheSharedDefaultsAreTheGroupSuiteOpenedOnce) {
    // This first opening has to come before the refusal below, which would otherwise stop it as
    // well.
    std::shared_ptr<UserDefaults> first = TunnelSideEnvironment::sharedDefaults();
    EXPECT_EQ(first, std::static_pointer_cast<UserDefaults>(suite()));
    provider->refuse(XConstant::suiteName);  // a second opening would now fail
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and no lock is needed.
    std::vector<UserDefaults*> seen(4);
    for (std::size_t index = 0; index < seen.size(); ++index) {
        // The index is captured by value because the loop goes on changing its variable while the
        // thread runs.
        threads.emplace_back([&, index] { seen[index] = TunnelSideEnvironment::sharedDefaults().get(); });
    }
    for (std::thread& thread : threads) thread.join();
    // Four equal pointers collapse to a set of one; a null or a second object would make the sets
    // differ.
    EXPECT_EQ(std::set<UserDefaults*>(seen.begin(), seen.end()), std::set<UserDefaults*>{first.get()});
}

class TunnelSideFolders : public TunnelSideTest {
protected:
    // Asks for the container on every call and dereferences the answer, so call it only while
    // group containers are available.
    fs::path expectedHome() const {
        return *folders->groupContainer(XConstant::suiteName) / "Library" / "Application Support" / "Xray";
    }
};

TEST_F(TunnelSideFolders, HomeIsCreatedInTheGroupContainerAndKept) {
    const fs::path home = expectedHome();
    ASSERT_FALSE(fs::exists(home));
    EXPECT_EQ(XConstant::homeDirectory(), home);
    EXPECT_TRUE(fs::is_directory(home));

    // Located once: neither a vanished container nor a removed folder changes or re-creates it.
    folders->setGroupContainersAvailable(false);
    // This removes only an empty folder, which home still is because no subfolder has been asked
    // for.
    fs::remove(home);
    EXPECT_EQ(XConstant::homeDirectory(), home);
    EXPECT_FALSE(fs::exists(home));
}

// Unlike home, which is located once, a subfolder is checked on each call and made again if it has
// gone.
TEST_F(TunnelSideFolders, SubfoldersAreMadeOnEveryUse) {
    EXPECT_EQ(XConstant::assetDirectory(), expectedHome() / "assets");
    EXPECT_EQ(XConstant::configDirectory(), expectedHome() / "configs");
    EXPECT_TRUE(fs::is_directory(expectedHome() / "assets"));
    EXPECT_TRUE(fs::is_directory(expectedHome() / "configs"));

    fs::remove(expectedHome() / "configs");
    EXPECT_EQ(XConstant::configDirectory(), expectedHome() / "configs");
    EXPECT_TRUE(fs::is_directory(expectedHome() / "configs"));
}

TEST_F(TunnelSideFolders, AFileWhereAFolderBelongsIsLeftAlone) {
    fs::create_directories(expectedHome());
    {
        // The stream is a temporary, closed at the end of the statement, so all five bytes are on
        // disk before the checks.
        std::ofstream(expectedHome() / "assets") << "geoip";
    }
    EXPECT_EQ(XConstant::assetDirectory(), expectedHome() / "assets");
    EXPECT_TRUE(fs::is_regular_file(expectedHome() / "assets"));
    EXPECT_EQ(fs::file_size(expectedHome() / "assets"), 5u);
}

using TunnelSideFoldersDeathTest = TunnelSideFolders;

// GoogleTest runs suites whose names end in DeathTest ahead of the others. The statement dies in a
// child process, and the pattern is matched against what that child wrote to standard error.
TEST_F(TunnelSideFoldersDeathTest, NoGroupContainerStopsTheProcess) {
    folders->setGroupContainersAvailable(false);
    EXPECT_DEATH(XConstant::homeDirectory(), "Unable to load shared file path");
}

TEST_F(TunnelSideFoldersDeathTest, AFolderThatCannotBeMadeStopsTheProcessWithTheReason) {
    // A file where "Library" should be: nothing can be made below it.
    fs::path container = *folders->groupContainer(XConstant::suiteName);
    // The container must exist first, or the stream below would fail silently and leave no
    // obstacle in place.
    fs::create_directories(container);
    { std::ofstream(container / "Library") << "x"; }
    // Either system error text is accepted, as the one reported depends on which step of making
    // the folders fails.
    EXPECT_DEATH(XConstant::homeDirectory(), "Not a directory|File exists");
}

TEST_F(TunnelSideFoldersDeathTest, ARefusedSuiteStopsTheProcess) {
    provider->refuse(XConstant::suiteName);
    EXPECT_DEATH(XConstant::dns(), "Q7M2KX9WRD.com.brenhold.norv");
}

TEST_F(TunnelSideFoldersDeathTest, UseBeforeInstallingStopsTheProcess) {
    // Undoes the installation made by SetUp; TearDown then resets a second time.
    TunnelSideEnvironment::resetForTesting();
    EXPECT_DEATH(XConstant::homeDirectory(), "before they were installed");
    EXPECT_DEATH(NetworkModel::current(), "before they were installed");
}

// An empty message must stay an empty description and not be replaced by a text made from the
// domain and code.
TEST(NewError, DescribesItselfWithTheMessageAlone) {
    for (const char* message : {"tunnel failed: 12", ""}) {
        PlatformError error = newError(message);
        EXPECT_EQ(error.domain, "com.QuillMar");
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(error.localizedDescription, message);
    }
}

}  // namespace
}  // namespace norv
