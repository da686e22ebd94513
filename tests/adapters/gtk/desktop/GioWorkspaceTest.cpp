/*
 * Checks which applications GIO names as handlers for mail and web links, and what the about panel
 * concludes from that. Small desktop entries and a list of defaults are written to the test
 * program's own data and configuration folders during static initialisation, before the test body
 * makes GIO read them. One workspace and one panel are then asked twice, before and after the
 * default mail handler changes.
 */
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GioWorkspace.h"
#include "shell/AboutPanelRig.h"
#include "support/FakeWorkspace.h"

namespace norv {
namespace {

// The test program's desktop, as GIO finds it: a mail program, a browser that also takes mailto
// links, and the user's choice of mail handler. Written before GIO first reads the folders.
struct TestDesktop {
    // testDesktopHome() also points the XDG variables at its folders, so taking the root here
    // makes the files below the ones GIO will find.
    TestDesktop() : root(testDesktopHome()) {
        write("mail.desktop", "Mail", "x-scheme-handler/mailto;");
        write("browser.desktop", "Browser", "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;");
        // Both programs claim mailto, so this list decides between them. The temporary stream
        // closes at the end of the statement, which puts the file on disk before the constructor
        // returns.
        std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                           "x-scheme-handler/mailto=mail.desktop\n"
                                                           "x-scheme-handler/https=browser.desktop\n";
    }
    void write(const std::string& file, const std::string& name, const std::string& types) {
        // The command `true` exists on the path, which GIO requires of an entry's program, and
        // does nothing if launched.
        std::ofstream(root / "data" / "applications" / file)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true %u\nMimeType=" << types << "\n";
    }
    std::filesystem::path entry(const std::string& file) const { return root / "data" / "applications" / file; }
    std::filesystem::path root;
};

const TestDesktop& desktop() {
    static const TestDesktop made;
    return made;
}
// Nothing reads this reference; it exists to build the desktop before main() runs.
[[maybe_unused]] const TestDesktop& madeAtStart = desktop();

TEST(GioWorkspace, TheMailHandlerChecksUseTheDesktopsHandlers) {
    auto workspace = std::make_shared<GioWorkspace>(std::make_shared<FakeWorkspace>());
    EXPECT_EQ(workspace->urlForApplicationToOpen(*Url::parse("mailto:")), desktop().entry("mail.desktop"));
    const auto browsers = workspace->urlsForApplicationsToOpen(*Url::parse("https://norv.example/"));
    EXPECT_NE(std::find(browsers.begin(), browsers.end(), desktop().entry("browser.desktop")), browsers.end());
    EXPECT_EQ(std::find(browsers.begin(), browsers.end(), desktop().entry("mail.desktop")), browsers.end());
    EXPECT_EQ(workspace->urlForApplication("com.apple.mail"), std::nullopt);

    AboutPanelRig rig;
    auto ports = rig.ports();
    ports.workspace = workspace;
    auto panel = AboutPanel::create(ports);
    EXPECT_TRUE(panel->mailLinksOpenAMailApp());

    // The browser made the mail handler: mail links would open web pages.
    GDesktopAppInfo* browser = g_desktop_app_info_new_from_filename(desktop().entry("browser.desktop").c_str());
    ASSERT_TRUE(browser);
    // GIO writes the choice to the configuration folder under the temporary home, so the real
    // user's defaults stay as they are. It remains in force for the rest of this test program.
    ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(browser), "x-scheme-handler/mailto", nullptr));
    g_object_unref(browser);
    EXPECT_EQ(workspace->urlForApplicationToOpen(*Url::parse("mailto:")), desktop().entry("browser.desktop"));
    // The panel is the one asked before, so its answer has to come from a fresh look at the
    // handlers, not from a remembered result.
    EXPECT_FALSE(panel->mailLinksOpenAMailApp());
}

}  // namespace
}  // namespace norv
