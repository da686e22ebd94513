#include "provider/DesktopProxy.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "adapters/linux/process/ProcessSpawn.h"
#include "support/TemporaryFolder.h"

namespace norv {
namespace {

// GSettings objects are reference counted, so the deleter drops one reference instead of freeing
// the memory.
struct SettingsFree {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using Settings = std::unique_ptr<GSettings, SettingsFree>;

std::string text(const Settings& settings, const char* key) {
    gchar* value = g_settings_get_string(settings.get(), key);
    // g_settings_get_string hands over a newly allocated string, so it is copied before being
    // freed.
    std::string copy = value;
    g_free(value);
    return copy;
}

// The desktop proxy setting of this process only: never the user's own.
class DesktopProxyTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built. GIO picks its backend when settings are first
    // created, so setting the variable later would have no effect.
    static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }

    void SetUp() override {
        if (!DesktopProxy::available()) GTEST_SKIP() << "no desktop proxy schemas";
        g_settings_set_string(proxy.get(), "mode", "auto");
        // The string list ends at the null pointer, which g_settings_set_strv needs to find its
        // length.
        const char* hosts[] = {"intranet.example", nullptr};
        g_settings_set_strv(proxy.get(), "ignore-hosts", hosts);
        g_settings_set_string(http.get(), "host", "proxy.example.org");
        g_settings_set_int(http.get(), "port", 3128);
        g_settings_reset(socks.get(), "host");
    }

    void expectTheUsersValues() {
        EXPECT_EQ(text(proxy, "mode"), "auto");
        gchar** hosts = g_settings_get_strv(proxy.get(), "ignore-hosts");
        // Stops here on an empty list, since the entry after the terminator must not be read.
        ASSERT_NE(hosts[0], nullptr);
        EXPECT_STREQ(hosts[0], "intranet.example");
        EXPECT_EQ(hosts[1], nullptr);
        g_strfreev(hosts);
        EXPECT_EQ(text(http, "host"), "proxy.example.org");
        EXPECT_EQ(g_settings_get_int(http.get(), "port"), 3128);
        EXPECT_EQ(text(socks, "host"), "");
    }

    TemporaryFolder folder;
    Settings proxy{g_settings_new("org.gnome.system.proxy")};
    Settings http{g_settings_new("org.gnome.system.proxy.http")};
    Settings socks{g_settings_new("org.gnome.system.proxy.socks")};
};

TEST_F(DesktopProxyTest, PointsTheDesktopAtTheInboundsAndPutsBackExactlyWhatWasThere) {
    DesktopProxy desktop(folder / "saved.json");
    // The first port is the HTTP one and the second the SOCKS one, as the values read back below
    // show.
    ASSERT_TRUE(desktop.apply(20801, 20800, true).has_value());
    EXPECT_EQ(text(proxy, "mode"), "manual");
    EXPECT_EQ(text(http, "host"), "127.0.0.1");
    EXPECT_EQ(g_settings_get_int(http.get(), "port"), 20801);
    EXPECT_EQ(text(socks, "host"), "127.0.0.1");
    EXPECT_EQ(g_settings_get_int(socks.get(), "port"), 20800);
    gchar** hosts = g_settings_get_strv(proxy.get(), "ignore-hosts");
    EXPECT_TRUE(g_strv_contains(hosts, "192.168.0.0/16"));
    EXPECT_TRUE(g_strv_contains(hosts, "127.0.0.0/8"));
    g_strfreev(hosts);
    // Applying again keeps the user's values saved, not the tunnel's.
    ASSERT_TRUE(desktop.apply(20901, 20900, false).has_value());
    ASSERT_TRUE(desktop.restore().has_value());
    expectTheUsersValues();
    EXPECT_FALSE(desktop.hasSavedValues());
}

TEST_F(DesktopProxyTest, TheNextProviderRestoresWhatACrashedOneLeftBehind) {
    // The temporary object is destroyed at the end of this statement, and its destructor leaves
    // both the proxy settings and the saved file in place.
    ASSERT_TRUE(DesktopProxy(folder / "saved.json").apply(20801, 20800, false).has_value());
    // The provider ends without restoring.
    DesktopProxy next(folder / "saved.json");
    ASSERT_TRUE(next.hasSavedValues());
    ASSERT_TRUE(next.restore().has_value());
    expectTheUsersValues();
}

TEST_F(DesktopProxyTest, UnreadableSavedValuesAreKeptForAnotherTry) {
    // An opened but unclosed object is not valid JSON, so restore fails. The file has to survive
    // that failure.
    folder.write("saved.json", "{");
    DesktopProxy desktop(folder / "saved.json");
    EXPECT_FALSE(desktop.restore().has_value());
    EXPECT_TRUE(desktop.hasSavedValues());
}

// The desktop's own backend: GSettings reads the dconf database file and writes through the
// session bus's dconf service. Each step runs in a child process of its own, as each provider
// does, and against a private bus that the test ends in between, as a session ending does.
std::string environmentOf(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// Only a child of the case below runs this.
TEST(DesktopProxyChild, DISABLED_Step) {
    const std::string step = environmentOf("NORV_DESKTOP_STEP");
    DesktopProxy desktop(environmentOf("NORV_DESKTOP_SAVED"));
    if (step == "user") {
        Settings proxy{g_settings_new("org.gnome.system.proxy")};
        g_settings_set_string(proxy.get(), "mode", "auto");
        g_settings_set_string(proxy.get(), "autoconfig-url", "http://pac.example/proxy.pac");
        g_settings_sync();
    } else if (step == "apply") {
        ASSERT_TRUE(desktop.apply(20801, 20800, false).has_value());
    } else if (step == "restore") {
        const auto restored = desktop.restore();
        std::printf("restored=%s\n", restored ? "yes" : restored.error().c_str());
    }
    Settings proxy{g_settings_new("org.gnome.system.proxy")};
    std::printf("mode=%s\n", text(proxy, "mode").c_str());
}

namespace {

class DesktopProxyOnDconfTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon") || !std::filesystem::exists("/usr/libexec/dconf-service")) {
            GTEST_SKIP() << "no dbus-daemon or dconf service";
        }
        for (const char* name : {"home", "config", "run"}) std::filesystem::create_directories(folder / name);
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    }
    void TearDown() override { endBus(); }

    // Everything of the desktop in the test's folder: no setting of the real user is touched.
    std::vector<std::string> desktopEnvironment() const {
        return {"HOME=" + (folder / "home").string(), "XDG_CONFIG_HOME=" + (folder / "config").string(),
                "XDG_RUNTIME_DIR=" + (folder / "run").string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "bus").string(),
                "GSETTINGS_BACKEND=dconf", "GIO_USE_VFS=local"};
    }
    void startBus() {
        SpawnOptions options;
        options.environment = desktopEnvironment();
        auto daemon = spawnProcess("/usr/bin/dbus-daemon",
                                   {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + (folder / "bus").string()},
                                   options);
        ASSERT_TRUE(daemon.has_value());
        bus = *daemon;
        for (int wait = 0; wait < 200 && !std::filesystem::exists(folder / "bus"); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The bus goes, and with it the dconf service it started.
    void endBus() {
        if (bus <= 0) return;
        ::kill(bus, SIGTERM);
        waitForChild(bus);
        bus = -1;
        std::filesystem::remove(folder / "bus");
        // The dconf service ends with its bus; one that lingers would serve the next bus late.
        const std::string marker = std::string(1, '\0') + "XDG_RUNTIME_DIR=" + (folder / "run").string() + '\0';
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != "/usr/libexec/dconf-service") continue;
            std::ifstream in(entry.path() / "environ");
            const std::string variables = '\0' + std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (variables.find(marker) != std::string::npos) ::kill(std::stoi(entry.path().filename()), SIGTERM);
        }
    }
    // Runs one step in a child; what it printed.
    std::string step(const std::string& name) {
        const std::filesystem::path output = folder / ("step-" + name + ".log");
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.standardOutput = out;
        options.standardError = out;
        options.environment = desktopEnvironment();
        options.environment.push_back("NORV_DESKTOP_STEP=" + name);
        options.environment.push_back("NORV_DESKTOP_SAVED=" + (folder / "saved.json").string());
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        auto child = spawnProcess(self, {self, "--gtest_filter=DesktopProxyChild.DISABLED_Step", "--gtest_also_run_disabled_tests"}, options);
        ::close(out);
        EXPECT_TRUE(child.has_value());
        if (child) EXPECT_EQ(waitForChild(*child), 0) << folder.read(output.filename());
        return folder.read(output.filename());
    }

    TemporaryFolder folder;
    pid_t bus = -1;
};

// The session ends with the tunnel up: the provider's restore cannot reach the dconf service, so
// the user's values stay saved, and the next provider, on the next session, puts them back.
TEST_F(DesktopProxyOnDconfTest, ARestoreThatDidNotTakeKeepsTheSavedValuesForTheNextStart) {
    startBus();
    EXPECT_NE(step("user").find("mode=auto"), std::string::npos);
    EXPECT_NE(step("apply").find("mode=manual"), std::string::npos);
    endBus();
    const std::string withoutBus = step("restore");
    EXPECT_EQ(withoutBus.find("restored=yes"), std::string::npos) << withoutBus;
    EXPECT_TRUE(std::filesystem::exists(folder / "saved.json"));
    startBus();
    const std::string next = step("restore");
    EXPECT_NE(next.find("restored=yes"), std::string::npos) << next;
    EXPECT_NE(next.find("mode=auto"), std::string::npos) << next;
    EXPECT_FALSE(std::filesystem::exists(folder / "saved.json"));
}

}  // namespace
}  // namespace norv
