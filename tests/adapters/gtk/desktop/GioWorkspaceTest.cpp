/*
 * Checks which programs GIO names for mail and web addresses, and what is logged when opening a
 * link or handing over a message fails. A namespace-scope reference writes two desktop entries and
 * the default handlers into the temporary home before the test bodies run, so GIO's first lookup
 * already finds them. The tests share that home, and the first one changes the default mail
 * handler in it. The last one replaces the mail tool with a script that fails.
 */
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>

#include "DesktopTestSupport.h"
#include "adapters/gtk/desktop/GioWorkspace.h"
#include "adapters/gtk/desktop/XdgEmailSharingServices.h"
#include "support/CapturingLog.h"
#include "support/TemporaryFolder.h"
#include "shell/AboutPanelRig.h"
#include "support/FakeWorkspace.h"

namespace norv {
namespace {

// The test program's desktop, as GIO finds it: a mail program, a browser that also takes mailto
// links, and the user's choice of mail handler. Written before GIO first reads the folders.
struct TestDesktop {
    // testDesktopHome() also sets the XDG variables, so they are in place before the first entry
    // is written.
    TestDesktop() : root(testDesktopHome()) {
        write("mail.desktop", "Mail", "x-scheme-handler/mailto;");
        write("browser.desktop", "Browser", "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;");
        // Both entries accept mailto, so it is this default that makes mail.desktop the answer.
        std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                           "x-scheme-handler/mailto=mail.desktop\n"
                                                           "x-scheme-handler/https=browser.desktop\n";
    }
    void write(const std::string& file, const std::string& name, const std::string& types) {
        // GIO rejects an entry whose Exec program cannot be found; "true" exists and does nothing
        // when launched.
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
// Forces the function's static to be built during static initialisation; nothing reads the
// reference itself.
[[maybe_unused]] const TestDesktop& madeAtStart = desktop();

TEST(GioWorkspace, TheMailHandlerChecksUseTheDesktopsHandlers) {
    auto workspace = std::make_shared<GioWorkspace>(std::make_shared<FakeWorkspace>());
    // An application's address is the path of its desktop entry.
    EXPECT_EQ(workspace->urlForApplicationToOpen(*Url::parse("mailto:")), desktop().entry("mail.desktop"));
    const auto browsers = workspace->urlsForApplicationsToOpen(*Url::parse("https://norv.example/"));
    EXPECT_NE(std::find(browsers.begin(), browsers.end(), desktop().entry("browser.desktop")), browsers.end());
    EXPECT_EQ(std::find(browsers.begin(), browsers.end(), desktop().entry("mail.desktop")), browsers.end());
    EXPECT_EQ(workspace->urlForApplication("com.apple.mail"), std::nullopt);

    // Only the workspace port is replaced, so the panel judges by GIO's real answer.
    AboutPanelRig rig;
    auto ports = rig.ports();
    ports.workspace = workspace;
    auto panel = AboutPanel::create(ports);
    EXPECT_TRUE(panel->mailLinksOpenAMailApp());

    // The browser made the mail handler: mail links would open web pages.
    GDesktopAppInfo* browser = g_desktop_app_info_new_from_filename(desktop().entry("browser.desktop").c_str());
    ASSERT_TRUE(browser);
    // Rewrites the choice under the test's config folder. The same workspace and panel are asked
    // again below, so an answer remembered from before the change would fail.
    ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(browser), "x-scheme-handler/mailto", nullptr));
    g_object_unref(browser);
    EXPECT_EQ(workspace->urlForApplicationToOpen(*Url::parse("mailto:")), desktop().entry("browser.desktop"));
    EXPECT_FALSE(panel->mailLinksOpenAMailApp());
}

TEST(GioWorkspace, AURLThatNoProgramOpensIsLogged) {
    auto log = std::make_shared<CapturingLog>();
    GioWorkspace workspace(std::make_shared<FakeWorkspace>(), log);
    EXPECT_FALSE(workspace.openURL(*Url::parse("norv-unhandled://help/start")));
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can match only at the start, which makes this a prefix test; the
    // reason after the colon is left open.
    EXPECT_EQ(lines[0].rfind("[workspace] no program opened norv-unhandled://help/start: ", 0), 0u) << lines[0];
}

TEST(GioWorkspace, AMailProgramThatFailsToTakeTheMessageIsLogged) {
    // The tool's answer when it finds neither a mail program nor a browser to hand the message to.
    TemporaryFolder folder;
    const auto tool = folder.path() / "xdg-email";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(tool) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    auto log = std::make_shared<CapturingLog>();
    XdgEmailSharingServices services(log, tool.string());
    auto service = services.composeEmail();  // the test desktop has a mailto handler
    ASSERT_TRUE(service);
    service->setRecipients({"support@norv.example"});
    service->setSubject("NORV for Mac: help");
    service->perform({"NORV for Mac 1.2 (3), macOS 12.0"});
    ASSERT_TRUE(spinUntil([&] { return !log->lines().empty(); }));
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0].rfind(XdgEmailSharingServices::failedLinePrefix, 0), 0u) << log->lines()[0];
}

}  // namespace
}  // namespace norv
