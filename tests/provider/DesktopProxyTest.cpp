/*
 * Runs DesktopProxy against GSettings held in memory and reads the same schemas back to see what
 * it changed. Each test starts from a known set of user values, applies the proxy or plants a
 * saved file, and then checks that restoring brings those values back. The saved file in the
 * temporary folder is what carries them from one DesktopProxy object to another.
 */
#include "provider/DesktopProxy.h"

#include <cstdlib>

#include <gio/gio.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norv
